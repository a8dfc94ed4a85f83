// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/socket_bus.h"

#include "device/device_lock.h"
#include "device/usb/usb_bus.h"
#include "files/user_folders.h"
#include "settings/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrin::device
{

namespace fs = std::filesystem;

namespace
{

inline constexpr mode_t kRootMode = 0700; // the device sockets are for this user only

int FdOf(DeviceHandle handle)
{
    return static_cast<int>(handle.token);
}

// Calls use(address) with an address for path. A path too long for sun_path is reached as
// /proc/self/fd/<folder>/<name>: this keeps the call thread-safe (no chdir).
template <class Use> int WithSocketAddress(const fs::path& path, Use&& use)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // Strictly less, so the terminating zero fits too: with the 108 bytes Linux gives sun_path, a
    // path of 107 characters is copied as it is and one of 108 takes the detour below.
    if (text.size() < sizeof(address.sun_path))
    {
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
        return use(address);
    }
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // O_PATH is enough to name files beneath the folder and asks for no read permission on it. The
    // descriptor must stay open until use returns, because the short path leads through it: with
    // descriptor 7, a socket PIPE00 is reached as /proc/self/fd/7/PIPE00.
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return -1;
    const std::string shortPath =
        "/proc/self/fd/" + std::to_string(folderFd) + "/" + path.filename().native();
    int result = -1;
    if (shortPath.size() < sizeof(address.sun_path))
    {
        std::memcpy(address.sun_path, shortPath.c_str(), shortPath.size() + 1);
        result = use(address);
    }
    else
    {
        errno = ENAMETOOLONG;
    }
    // close may overwrite errno, which callers read to learn why use failed.
    const int savedErrno = errno;
    ::close(folderFd);
    errno = savedErrno;
    return result;
}

// Waits for events on fd within timeout; false on time-out or error.
bool WaitFor(int fd, short events, std::chrono::milliseconds timeout)
{
    // The deadline is fixed once, so signals and early wake-ups do not stretch the wait: with 500
    // ms and an interruption after 200, the next poll gets 300.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        // Rounded up, since 0.4 ms cut down to 0 would make poll return at once and the loop spin
        // until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, events, 0};
        // Clamped at 0 because poll takes a negative time-out as no limit.
        const int rc = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        // A hang-up or socket error counts as ready: the caller's next recv or send then reports
        // the real cause instead of a time-out.
        if (rc > 0)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (rc < 0 && errno != EINTR)
            return false;
        if (rc == 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

} // namespace

fs::path SocketBusRootPath()
{
    if (auto dir = settings::Lookup(settings::kDeviceDir))
        return fs::path(*dir);
    if (const fs::path runtime = files::RuntimeFolder(); !runtime.empty())
        return runtime / "tavrin";
    return fs::path("/tmp") / ("tavrin-" + std::to_string(::getuid()));
}

SocketBusRoot CheckSocketBusRoot(const fs::path& root, bool create)
{
    SocketBusRoot result{root, {}};
    struct stat st
    {
    };
    // lstat does not follow a link, so a link in place of the root fails the folder test below
    // even when it points to a proper folder.
    if (::lstat(root.c_str(), &st) != 0)
    {
        if (errno != ENOENT || !create)
        {
            // Tells a root that is not there from one that cannot be examined; error is set in
            // both cases, so Ok() is false.
            result.missing = errno == ENOENT;
            result.error = "device folder " + root.string() + ": " + std::strerror(errno);
            return result;
        }
        // EEXIST means another process made the root after the lstat above; that is no failure,
        // and the second lstat fetches what is there now for the same checks.
        if (::mkdir(root.c_str(), kRootMode) != 0 && errno != EEXIST)
        {
            result.error =
                "cannot create device folder " + root.string() + ": " + std::strerror(errno);
            return result;
        }
        if (::lstat(root.c_str(), &st) != 0)
        {
            result.error = "device folder " + root.string() + ": " + std::strerror(errno);
            return result;
        }
        // The umask may have taken bits away; the root is exactly 0700.
        if (st.st_uid == ::geteuid() && S_ISDIR(st.st_mode))
            ::chmod(root.c_str(), kRootMode);
    }
    if (!S_ISDIR(st.st_mode))
    {
        result.error = "device folder " + root.string() + " is not a folder";
        return result;
    }
    if (st.st_uid != ::geteuid())
    {
        result.error = "device folder " + root.string() + " is owned by another user";
        return result;
    }
    // Another user could plant a device of their own in it, or take ours away.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        result.error = "device folder " + root.string() +
                       " is writable by other users; make it private with: chmod 700 " +
                       root.string();
        return result;
    }
    return result;
}

SocketBusRoot ResolveSocketBusRoot(bool create)
{
    return CheckSocketBusRoot(SocketBusRootPath(), create);
}

std::vector<std::string> SocketBus::EnumerateInterfaces()
{
    std::vector<std::string> paths;
    const SocketBusRoot root = ResolveSocketBusRoot(false);
    // A missing or refused root gives an empty list and the reason is dropped here; callers that
    // need it can ask ResolveSocketBusRoot.
    if (!root.Ok())
        return paths;
    DIR* dir = ::opendir(root.path.c_str());
    if (dir == nullptr)
        return paths;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        // Another user's entry is never offered as a device.
        struct stat st
        {
        };
        // The test is relative to the open folder and looks at a link itself, not its target; an
        // entry that vanished since readdir is skipped as well.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_uid != ::geteuid())
            continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end()); // byte order
    for (const auto& name : names)
        paths.push_back((root.path / name).string());
    return paths;
}

bool SocketBus::Serves(const std::string& path) const
{
    return !usb::IsUsbPath(path);
}

DeviceResult SocketBus::Open(const std::string& path, DeviceHandle& handle)
{
    handle = kInvalidHandle;
    struct stat st
    {
    };
    if (path.empty())
        return DeviceResult::Fail(DeviceFailure::NotFound);
    if (::lstat(path.c_str(), &st) != 0)
        return DeviceResult::FromErrno(errno, path);
    if (S_ISLNK(st.st_mode))
        return DeviceResult::Fail(DeviceFailure::Refused, path + " is a symbolic link");
    if (st.st_uid != ::geteuid())
        return DeviceResult::Fail(DeviceFailure::Refused, path + " is owned by another user");
    // The type decides what is opened: a folder yields a plain descriptor standing for the
    // interface, a socket a connected one that Read and Write can use.
    int fd = -1;
    if (S_ISDIR(st.st_mode))
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    else if (S_ISSOCK(st.st_mode))
        fd = ConnectSeqPacket(path);
    else
        return DeviceResult::Fail(DeviceFailure::NotFound, path + " is not a device");
    if (fd < 0)
        return DeviceResult::FromErrno(errno, path);
    // The handle carries this bus along with the descriptor and is set only on success; until then
    // it stays kInvalidHandle.
    handle = DeviceHandle{this, fd};
    return DeviceResult::Success();
}

DeviceResult SocketBus::Read(DeviceHandle handle, std::span<std::uint8_t> buffer,
                             std::size_t& received, std::chrono::milliseconds timeout)
{
    received = 0;
    const int fd = FdOf(handle);
    // Try at once first: a reply already queued needs no poll (half the system calls of a
    // read in a bulk transfer).
    ssize_t n;
    do
        n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN)
    {
        if (!WaitFor(fd, POLLIN, timeout))
            return DeviceResult::NoAnswerWithin(timeout);
        do
            n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
    }
    // 0 is a closed peer: no reply of the protocol is empty.
    if (n == 0)
        return DeviceResult::Fail(DeviceFailure::DeviceGone);
    // Readiness can be gone again by the second recv, for example when another reader took the
    // message; this counts as no answer and starts no second wait.
    if (n < 0)
        return errno == EAGAIN ? DeviceResult::NoAnswerWithin(timeout)
                               : DeviceResult::FromErrno(errno);
    received = static_cast<std::size_t>(n);
    return DeviceResult::Success();
}

DeviceResult SocketBus::Write(DeviceHandle handle, std::span<const std::uint8_t> data,
                              std::chrono::milliseconds timeout)
{
    const int fd = FdOf(handle);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Send at once while there is room; wait only when the socket is full. A large message may
    // not fit yet although some room was reported: wait again.
    for (;;)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; without it SIGPIPE would by
        // default end the process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A SOCK_SEQPACKET message is taken whole or not at all, so there is no short write to
        // continue.
        if (n >= 0)
            return DeviceResult::Success();
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return DeviceResult::FromErrno(errno);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // left shrinks from round to round, so repeated waits together stay within timeout. Since
        // send comes first, a zero time-out still makes one attempt.
        if (left.count() <= 0 || !WaitFor(fd, POLLOUT, left))
            return DeviceResult::NoAnswerWithin(timeout);
    }
}

void SocketBus::Close(DeviceHandle handle)
{
    ::close(FdOf(handle));
}

DeviceResult SocketBus::Hold(const std::string& interfacePath, std::unique_ptr<DeviceHold>& hold)
{
    const int fd = ::open(interfacePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno == ELOOP)
            return DeviceResult::Fail(DeviceFailure::Refused,
                                      interfacePath + " is a symbolic link");
        return DeviceResult::FromErrno(errno, interfacePath);
    }
    struct stat st
    {
    };
    // The owner is read from the open descriptor, so the folder tested is the very one locked
    // below, even if the path is renamed meanwhile.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())
    {
        ::close(fd);
        return DeviceResult::Fail(DeviceFailure::Refused,
                                  interfacePath + " is owned by another user");
    }
    return LockExclusive(fd, hold);
}

// A SOCK_SEQPACKET socket on which attach(fd, address) for path succeeded; -1 otherwise.
template <class Attach> static int SeqPacketSocketAt(const fs::path& path, Attach&& attach)
{
    // attach must return 0 on success and leave errno set otherwise, as bind, listen and connect
    // do. The caller owns the returned descriptor.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (WithSocketAddress(path, [&](const sockaddr_un& address) { return attach(fd, address); }) !=
        0)
    {
        const int savedErrno = errno;
        ::close(fd);
        errno = savedErrno;
        return -1;
    }
    return fd;
}

int ListenSeqPacket(const fs::path& socketPath, int backlog)
{
    return SeqPacketSocketAt(
        socketPath,
        [backlog](int fd, const sockaddr_un& address)
        {
            // bind creates the socket file and fails with EADDRINUSE if the path already exists;
            // nothing here removes an old one, so a stale file has to be gone before the call.
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
                return -1;
            return ::listen(fd, backlog);
        });
}

int ConnectSeqPacket(const fs::path& socketPath)
{
    return SeqPacketSocketAt(
        socketPath, [](int fd, const sockaddr_un& address)
        { return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)); });
}

} // namespace tavrin::device
