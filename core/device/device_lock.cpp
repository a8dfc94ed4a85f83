// SPDX-License-Identifier: GPL-3.0-or-later
// Device session locks and the lookup of their holder in /proc/locks.
#include "device/device_lock.h"

#include "device/socket_bus.h"
#include "files/user_folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tavrin::device
{

namespace fs = std::filesystem;

// Takes an exclusive flock without waiting and, when another process has it, looks through the
// kernel's lock table for that holder's pid and name. A named lock runs from LockNamed through
// LockFolder, which settles and checks the folder, to the opened file and on to LockExclusive.
// LockExclusive always takes over the descriptor: on success it goes into an FdHold, whose
// destructor closes it and so drops the lock, and on failure it is closed at once.
FdHold::~FdHold()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

DeviceResult LockExclusive(int fd, std::unique_ptr<DeviceHold>& hold)
{
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
    {
        hold = std::make_unique<FdHold>(fd);
        return DeviceResult::Success();
    }
    // Saved first because LockHolder and close can change errno. fd stays open until the holder is
    // looked up, since LockHolder identifies the file by fstat on it.
    const int error = errno;
    DeviceResult result = error == EWOULDBLOCK
                              ? DeviceResult::Fail(DeviceFailure::Busy, LockHolder(fd))
                              : DeviceResult::FromErrno(error, "lock");
    ::close(fd);
    return result;
}

std::string LockHolder(int fd)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return {};
    // Lines read "1: FLOCK  ADVISORY  WRITE 4242 00:1d:12345 0 EOF"; waiters have "->" after
    // the number. Device numbers are hexadecimal, the inode decimal.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line))
    {
        std::istringstream words(line);
        std::string number, kind, advisory, access, pid, file;
        words >> number >> kind;
        if (kind == "->" || kind != "FLOCK")
            continue;
        words >> advisory >> access >> pid >> file;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        // Entries name a file by device and inode, not by path: "00:1d:12345" gives major 0, minor
        // 29, inode 12345, and all three must equal those of fd's file.
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3)
            continue;
        if (major != ::major(st.st_dev) || minor != ::minor(st.st_dev) || inode != st.st_ino)
            continue;
        std::string name;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::getline(comm, name);
        return "pid " + pid + (name.empty() ? "" : ", " + name);
    }
    return {};
}

DeviceResult LockFolder(fs::path& folder)
{
    const fs::path runtime = files::RuntimeFolder();
    // A runtime folder that is named but not there yet is made as the session manager would.
    if (!runtime.empty())
        ::mkdir(runtime.c_str(), 0700);
    folder = !runtime.empty() ? runtime / "tavrin-locks"
                              : fs::path("/tmp") / ("tavrin-locks-" + std::to_string(::geteuid()));
    const SocketBusRoot root = CheckSocketBusRoot(folder, true);
    if (!root.Ok())
        return DeviceResult::Fail(DeviceFailure::Refused, root.error);
    return DeviceResult::Success();
}

DeviceResult LockNamed(const std::string& key, std::unique_ptr<DeviceHold>& hold)
{
    fs::path folder;
    if (DeviceResult r = LockFolder(folder); !r)
        return r;
    const fs::path file = folder / (key + ".lock");
    // O_NOFOLLOW fails the open when the name is a symbolic link. O_CLOEXEC keeps the descriptor
    // out of programs started later, where a copy would keep the lock after the hold is gone.
    const int fd =
        ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return DeviceResult::FromErrno(errno, "lock file " + file.string());
    struct stat st
    {
    };
    // Asks about the descriptor, not the path, so the answer concerns the very file that will be
    // locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    {
        ::close(fd);
        return DeviceResult::Fail(DeviceFailure::Refused,
                                  "lock file " + file.string() + " is not this user's file");
    }
    return LockExclusive(fd, hold);
}

} // namespace tavrin::device
