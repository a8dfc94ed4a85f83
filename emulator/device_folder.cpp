// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator/device_folder.h"

#include "device/device_transport.h"
#include "device/socket_bus.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::emu
{
namespace
{

constexpr int kListenBacklog = 16; // host processes that may connect at once

std::string Why()
{
    return std::strerror(errno);
}

const std::string kReadPipe(device::kReadPipeName);
const std::string kWritePipe(device::kWritePipeName);

// A non-blocking listener: the server accepts until the backlog is empty.
int Listen(const std::filesystem::path& dir, const std::string& name, std::string& error)
{
    const int fd = device::ListenSeqPacket(dir / name, kListenBacklog);
    if (fd < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
    {
        error = "cannot listen on " + (dir / name).string() + ": " + Why();
        if (fd >= 0)
        {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// Takes the lock of a folder; -1 when a live process holds it (or it cannot be opened).
int TakeLock(const std::filesystem::path& dir, bool create)
{
    const int fd = ::open((dir / kLockFileName).c_str(),
                          O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0)
    {
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Only what an emulator leaves behind is removed; anything else makes the folder not ours.
bool RemoveEmulatorFolder(const std::filesystem::path& dir)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    {
        const std::string n = entry.path().filename().string();
        if (n != kReadPipe && n != kWritePipe && n != kLockFileName)
        {
            return false;
        }
    }
    if (ec)
    {
        return false;
    }
    for (const std::string& n : {kReadPipe, kWritePipe, std::string(kLockFileName)})
    {
        ::unlink((dir / n).c_str());
    }
    return ::rmdir(dir.c_str()) == 0 || errno == ENOENT;
}

} // namespace

bool PrepareRoot(const std::filesystem::path& root, std::string& error)
{
    const device::SocketBusRoot checked = device::CheckSocketBusRoot(root, true);
    if (!checked.Ok() || ::access(root.c_str(), W_OK | X_OK) != 0)
    {
        error = "the device root folder " + root.string() +
                " is not usable: " + (checked.Ok() ? "no write access" : checked.error);
        return false;
    }
    return true;
}

CDeviceFolder::~CDeviceFolder()
{
    Detach();
}

bool CDeviceFolder::Attach(const std::filesystem::path& root, const std::string& name,
                           std::string& error)
{
    Detach();
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.')
    {
        error = "the device name \"" + name + "\" is not a plain folder name";
        return false;
    }
    if (name.size() > NAME_MAX)
    {
        error = "the device name is " + std::to_string(name.size()) +
                " bytes long; a folder name has at most " + std::to_string(NAME_MAX);
        return false;
    }
    if (!PrepareRoot(root, error))
    {
        return false;
    }
    const std::filesystem::path final = root / name;

    // A folder of that name: a live emulator holds its lock; a dead one left it unlocked.
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(final, ec)))
    {
        const int lock = TakeLock(final, false);
        if (lock < 0)
        {
            error = "the device folder " + final.string() +
                    " is in use (another emulator is serving it, or it is not an emulator's)";
            return false;
        }
        const bool removed = RemoveEmulatorFolder(final);
        ::close(lock);
        if (!removed)
        {
            error = "the device folder " + final.string() +
                    " holds files that are not an emulator's; not touching it";
            return false;
        }
    }

    // Build the folder under a hidden name and rename it into place, so a host never sees a
    // device folder without its sockets.
    std::string tmpl = (root / ".tavrin-emu-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
    {
        error = "cannot create a folder in " + root.string() + ": " + Why();
        return false;
    }
    const std::filesystem::path building = tmpl;
    m_lockFd = TakeLock(building, true);
    if (m_lockFd >= 0)
    {
        m_listen00 = Listen(building, kReadPipe, error);
        if (m_listen00 >= 0)
        {
            m_listen01 = Listen(building, kWritePipe, error);
        }
    }
    else
    {
        error = "cannot prepare " + building.string() + ": " + Why();
    }
    if (m_listen01 < 0)
    {
        m_path = building;
        Detach();
        return false;
    }
    if (::rename(building.c_str(), final.c_str()) != 0)
    {
        error = "the device folder " + final.string() + " is in use (" + Why() + ")";
        m_path = building;
        Detach();
        return false;
    }
    m_path = final;
    return true;
}

void CDeviceFolder::Detach()
{
    for (int* fd : {&m_listen00, &m_listen01})
    {
        if (*fd >= 0)
        {
            ::close(*fd);
            *fd = -1;
        }
    }
    if (m_lockFd >= 0)
    {
        // Remove while still holding the lock, so nobody takes the folder for a dead one's.
        RemoveEmulatorFolder(m_path);
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    m_path.clear();
}

} // namespace tavrin::emu
