#include "backups/sram_backup.h"

#include "backups/sram_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::backups
{

std::filesystem::path SramBackupFolder()
{
    if (auto folder = settings::Lookup(kSramBackupDir))
        return *folder;
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        base = std::filesystem::path(home) / ".local" / "share";
    else
        base = std::filesystem::current_path();
    return base / "tavrin" / "sram-backups";
}

std::string SramBackupFileName(std::time_t when)
{
    std::tm local{};
    ::localtime_r(&when, &local);
    char name[64];
    std::strftime(name, sizeof name, "sram-%Y%m%d-%H%M%S.srm", &local);
    return name;
}

std::uint32_t WholeSramBackupKB(std::uint16_t capacityKbit)
{
    const std::uint32_t kb = std::min<std::uint32_t>(capacityKbit / 8u, kSramMaxKB);
    return kb * 1024 < kSramPageBytes ? 0 : kb;
}

namespace
{

// The process's file creation mask, read without changing it (umask(2) would, for every
// thread); 022 when the kernel does not tell.
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

} // namespace

bool WriteFileReplacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                        std::string& error)
{
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
    {
        error =
            "can't create a file in " + path.parent_path().string() + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file 0600: give it the mode a newly created file would have.
    bool ok = ::fchmod(fd, 0666 & ~CurrentUmask()) == 0;
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (ok && left > 0)
    {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
        {
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    if (!ok)
        error = std::string("can't write ") + temp + ": " + std::strerror(errno);
    // A backup is the only copy of a save: it must be on the disk before the write erases.
    if (ok && ::fsync(fd) != 0)
    {
        error = std::string("can't sync ") + temp + ": " + std::strerror(errno);
        ok = false;
    }
    if (::close(fd) != 0 && ok)
    {
        error = std::string("can't close ") + temp + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0)
    {
        error = "can't rename onto " + path.string() + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace tavrin::backups
