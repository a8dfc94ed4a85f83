#include "emulator/device_folder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// Binds a listening socket at dir/name; long paths go through the folder's descriptor.
int Listen(int dirFd, const std::filesystem::path& dir, const char* name, std::string& error)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
    {
        error = "cannot create a socket: " + Why();
        return -1;
    }
    std::string path = (dir / name).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
    {
        path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, kListenBacklog) != 0)
    {
        error = "cannot listen on " + (dir / name).string() + ": " + Why();
        ::close(fd);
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
        if (n != kReadPipeName && n != kWritePipeName && n != kLockFileName)
        {
            return false;
        }
    }
    if (ec)
    {
        return false;
    }
    for (const char* n : {kReadPipeName, kWritePipeName, kLockFileName})
    {
        ::unlink((dir / n).c_str());
    }
    return ::rmdir(dir.c_str()) == 0 || errno == ENOENT;
}

} // namespace

bool PrepareRoot(const std::filesystem::path& root, std::string& error)
{
    const std::string prefix = "the device root folder " + root.string() + " is not usable: ";
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
    {
        error = prefix + "cannot create it: " + Why();
        return false;
    }
    struct stat st
    {
    };
    if (::lstat(root.c_str(), &st) != 0)
    {
        error = prefix + Why();
        return false;
    }
    if (!S_ISDIR(st.st_mode))
    {
        error = prefix + "it is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid())
    {
        error = prefix + "it belongs to another user";
        return false;
    }
    if (::access(root.c_str(), W_OK | X_OK) != 0)
    {
        error = prefix + "no write access";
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
    if (!PrepareRoot(root, error))
    {
        return false;
    }
    const std::filesystem::path final = root / name;

    // A folder of that name: a live emulator holds its lock; a dead one left it unlocked.
    if (std::filesystem::exists(std::filesystem::symlink_status(final)))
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
    const int dirFd = ::open(building.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_lockFd = TakeLock(building, true);
    if (dirFd >= 0 && m_lockFd >= 0)
    {
        m_listen00 = Listen(dirFd, building, kReadPipeName, error);
        if (m_listen00 >= 0)
        {
            m_listen01 = Listen(dirFd, building, kWritePipeName, error);
        }
    }
    else
    {
        error = "cannot prepare " + building.string() + ": " + Why();
    }
    if (dirFd >= 0)
    {
        ::close(dirFd);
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
