// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator/state_file.h"

#include "files/fd_io.h"
#include "files/replacing_file.h"
#include "files/user_folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::emu
{
namespace
{

// Turns a DeviceState into one fixed-size image and back: a 32-byte header, the flash bytes, the
// SRAM bytes and an 8-byte checksum over everything before it. LoadState checks file type, size,
// header and checksum before it touches the caller's state, and SaveState builds the whole image
// in memory before replacing the file. Neither takes the lock; a caller that needs the path to
// itself gets it from LockStateFile first.
constexpr char kMagic[8] = {'T', 'V', 'E', 'M', 'U', 'S', 'T', '1'};
constexpr std::uint32_t kFormatVersion = 1;
// Magic at 0, version at 8, flash size at 12, SRAM size at 16, erase counter at 20, mode byte at
// 24; bytes 25 to 31 are written as zero. LoadState and SaveState both spell these offsets out, so
// a change must be made in both.
constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kChecksumBytes = 8;
constexpr std::size_t kFileBytes = kHeaderBytes + kFlashBytes + kSramBytes + kChecksumBytes;

void PutU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
    {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::uint32_t GetU32(const std::uint8_t* p)
{
    // The cast matters for the top byte only: 0x80 << 24 does not fit a signed 32-bit int, while
    // 0xff << 16 does.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// FNV-1a, 64 bit: catches a file that is not what a save wrote.
std::uint64_t Checksum(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < size; ++i)
    {
        h = (h ^ data[i]) * 0x100000001b3ULL;
    }
    return h;
}

std::string Errno(const std::string& what, const std::filesystem::path& path)
{
    return what + " " + path.string() + ": " + std::strerror(errno);
}

} // namespace

std::filesystem::path DefaultStatePath()
{
    // No home: never a fixed name in a shared folder.
    const std::filesystem::path base = files::DataHome();
    // An empty base must stay empty: appending to it would give the relative path
    // tavrin/emulator/state.bin, in whatever folder the process runs.
    return base.empty() ? base : base / "tavrin" / "emulator" / "state.bin";
}

int LockStateFile(const std::filesystem::path& path, std::string& error)
{
    std::error_code ec;
    if (path.has_parent_path())
    {
        // ec goes unread: when the folder cannot be made, the open below fails and reports it.
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    // A save renames a new file over the state file, so a lock on that file itself would stay with
    // the old inode; the separate file keeps its identity. The lock lasts until the returned
    // descriptor is closed.
    const std::filesystem::path lockPath = path.string() + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        error = Errno("cannot open", lockPath);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close(fd);
        error = "the state file " + path.string() + " is in use by another emulator";
        return -1;
    }
    return fd;
}

LoadResult LoadState(const std::filesystem::path& path, DeviceState& state, std::string& error)
{
    // Without blocking: a FIFO in its place must not hang the emulator.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
    {
        if (errno == ENOENT)
        {
            return LoadResult::Missing;
        }
        error = Errno("cannot open state file", path);
        return LoadResult::Invalid;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        error = "state file " + path.string() + " is not a regular file";
        return LoadResult::Invalid;
    }
    // One byte more than a valid file, so a longer one is read as kFileBytes + 1 bytes and fails
    // the size test below.
    std::vector<std::uint8_t> file(kFileBytes + 1);
    const ssize_t got = tavrin::files::ReadFull(fd, file);
    if (got < 0)
    {
        error = Errno("cannot read state file", path);
        ::close(fd);
        return LoadResult::Invalid;
    }
    ::close(fd);

    const std::uint8_t* h = file.data();
    if (static_cast<std::size_t>(got) != kFileBytes || std::memcmp(h, kMagic, sizeof kMagic) != 0 ||
        GetU32(h + 8) != kFormatVersion || GetU32(h + 12) != kFlashBytes ||
        GetU32(h + 16) != kSramBytes)
    {
        error = "state file " + path.string() + " is not an emulator state of this version";
        return LoadResult::Invalid;
    }
    std::uint64_t stored = 0;
    for (std::size_t i = 0; i < kChecksumBytes; ++i)
    {
        stored |= static_cast<std::uint64_t>(h[kFileBytes - kChecksumBytes + i]) << (8 * i);
    }
    if (stored != Checksum(h, kFileBytes - kChecksumBytes))
    {
        error = "state file " + path.string() + " is damaged (checksum mismatch)";
        return LoadResult::Invalid;
    }
    state.eraseCounter = GetU32(h + 20);
    state.romMode = h[24];
    state.flash.assign(h + kHeaderBytes, h + kHeaderBytes + kFlashBytes);
    state.sram.assign(h + kHeaderBytes + kFlashBytes, h + kHeaderBytes + kFlashBytes + kSramBytes);
    return LoadResult::Loaded;
}

bool SaveState(const std::filesystem::path& path, const DeviceState& state, std::string& error)
{
    if (state.flash.size() != kFlashBytes || state.sram.size() != kSramBytes)
    {
        error = "internal: state of the wrong size";
        return false;
    }
    std::error_code ec;
    // A bare file name has an empty parent path, which names no folder to create; "." stands for
    // the current one.
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
    std::filesystem::create_directories(dir, ec);
    if (ec)
    {
        error = "cannot create state folder " + dir.string() + ": " + ec.message();
        return false;
    }

    std::vector<std::uint8_t> file(kFileBytes, 0);
    std::uint8_t* h = file.data();
    std::memcpy(h, kMagic, sizeof kMagic);
    PutU32(h + 8, kFormatVersion);
    PutU32(h + 12, kFlashBytes);
    PutU32(h + 16, kSramBytes);
    PutU32(h + 20, state.eraseCounter);
    h[24] = state.romMode;
    std::memcpy(h + kHeaderBytes, state.flash.data(), kFlashBytes);
    std::memcpy(h + kHeaderBytes + kFlashBytes, state.sram.data(), kSramBytes);
    // Everything but the last 8 bytes must be final by now, the zero header bytes included, since
    // LoadState sums the same range.
    const std::uint64_t sum = Checksum(h, kFileBytes - kChecksumBytes);
    for (std::size_t i = 0; i < kChecksumBytes; ++i)
    {
        h[kFileBytes - kChecksumBytes + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    }

    std::string why;
    if (!tavrin::files::WriteFileReplacing(path, file, why))
    {
        error = "cannot write state file " + path.string() + ": " + why;
        return false;
    }
    return true;
}

} // namespace tavrin::emu
