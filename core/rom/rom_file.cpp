// SPDX-License-Identifier: GPL-3.0-or-later
#include "rom/rom_file.h"

#include "files/fd_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::rom
{

std::size_t MemoryRomReader::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer)
{
    if (offset >= m_bytes.size())
        return 0;
    // The minimum is taken in 64 bits, and the subtraction cannot wrap because offset is below the
    // size here.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_bytes.size() - offset));
    std::memcpy(buffer.data(), m_bytes.data() + offset, n);
    return n;
}

// The base fills the buffer first, then the patch bytes inside the range just read replace what it
// gave. A 16-byte read at 0x100 with a 4-byte patch at 0x10E changes buffer[14] and buffer[15]; a
// read at 0x110 gets the other two.
std::size_t PatchedRomReader::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer)
{
    const std::size_t n = m_base.ReadAt(offset, buffer);
    // Counted from the bytes read, not the buffer size, so a patch cannot make the file look
    // longer than its base.
    const std::uint64_t end = offset + n;
    const std::uint64_t patchEnd = m_offset + m_patch.size();
    const std::uint64_t from = std::max(offset, m_offset);
    const std::uint64_t to = std::min(end, patchEnd);
    // Without an overlap `from` is not below `to`, and nothing is replaced.
    for (std::uint64_t at = from; at < to; ++at)
        buffer[at - offset] = m_patch[at - m_offset];
    return n;
}

std::optional<RomFile> RomFile::Open(const std::filesystem::path& path, Mode mode,
                                     std::string* whyNot)
{
    auto fail = [whyNot](const char* why)
    {
        if (whyNot)
            *whyNot = why;
        return std::nullopt;
    };
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below anyway.
    const int flags = (mode == Mode::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return fail(std::strerror(errno));
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        // Saved first because close may change errno.
        const int error = errno;
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            return fail(std::strerror(EISDIR));
        return fail(st.st_mode ? "Not a regular file" : std::strerror(error));
    }
    // Only the open needed O_NONBLOCK; the other status flags stay as they are.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // The length is taken once here, so Length() does not follow later changes to the file.
    return RomFile(fd, static_cast<std::uint64_t>(st.st_size));
}

RomFile::RomFile(RomFile&& other) noexcept : m_fd(other.m_fd), m_length(other.m_length)
{
    // -1 marks the source as owning nothing, so its destructor does not close the descriptor that
    // moved.
    other.m_fd = -1;
}

RomFile& RomFile::operator=(RomFile&& other) noexcept
{
    // Without this test a self-move would close the descriptor it keeps.
    if (this != &other)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_length = other.m_length;
        other.m_fd = -1;
    }
    return *this;
}

RomFile::~RomFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::size_t RomFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer)
{
    const ssize_t n = files::ReadFullAt(m_fd, buffer, static_cast<off_t>(offset));
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

bool RomFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    // fsync runs only after a complete write. If it fails the result is false, though the file may
    // already hold the new bytes.
    return files::WriteAllAt(m_fd, bytes, static_cast<off_t>(offset)) && ::fsync(m_fd) == 0;
}

} // namespace tavrin::rom
