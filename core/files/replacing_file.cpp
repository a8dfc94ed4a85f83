// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file in one step, through an unnamed or a hidden temporary file.
#include "files/replacing_file.h"

#include "files/fd_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::files
{

namespace
{

constexpr mode_t kNewFileMode = 0666; // before the umask, as any new file
constexpr int kNameAttempts = 16;
constexpr std::size_t kRandomChars = 8;

std::filesystem::path FolderOf(const std::filesystem::path& target)
{
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

std::filesystem::path FreshTemporaryName(const std::filesystem::path& target)
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::string name = TemporaryPrefix(target);
    for (std::size_t i = 0; i < kRandomChars; ++i)
        name += kChars[random() % (sizeof kChars - 1)];
    return FolderOf(target) / name;
}

void SyncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string ProcFdPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

std::string TemporaryPrefix(const std::filesystem::path& target)
{
    return "." + target.filename().string() + ".tavrin-";
}

void RemoveStaleTemporaries(const std::filesystem::path& target)
{
    const std::filesystem::path folder = FolderOf(target);
    const std::string prefix = TemporaryPrefix(target);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + kRandomChars || !name.starts_with(prefix))
            continue;
        const int fd =
            ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A living writer holds its lock; one that was killed holds nothing.
        struct stat opened
        {
        }, named{};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            ::fstatat(::dirfd(dir), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
            S_ISREG(named.st_mode))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

ReplacingFile::ReplacingFile(std::filesystem::path target, TemporaryForm form)
    : m_target(std::move(target)), m_form(form)
{
}

ReplacingFile::~ReplacingFile()
{
    Discard();
}

bool ReplacingFile::Fail(const std::string& what)
{
    m_error = what + ": " + std::strerror(errno);
    Discard();
    return false;
}

void ReplacingFile::Discard()
{
    // The name goes while the lock is held, so no cleaner takes a file of a living writer.
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_temp.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool ReplacingFile::CreateNamed(const std::filesystem::path& folder)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt)
    {
        const std::filesystem::path name = FreshTemporaryName(m_target);
        const int fd =
            ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return Fail("can't create a file in " + folder.string());
        // Between the open and the lock a cleaner may have taken the file for a stale one: its
        // name is then gone, and another name is tried.
        struct stat st
        {
        };
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0)
        {
            m_fd = fd;
            m_temp = name;
            return true;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return Fail("can't create a file in " + folder.string());
}

bool ReplacingFile::Create()
{
    Discard();
    m_error.clear();
    const std::filesystem::path folder = FolderOf(m_target);
    RemoveStaleTemporaries(m_target);

    bool made = false;
    // The unnamed form needs /proc to be given a name at the end.
    if (m_form == TemporaryForm::UnnamedWhenPossible && ::access("/proc/self/fd", X_OK) == 0)
    {
        m_fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kNewFileMode);
        made = m_fd >= 0 && ::flock(m_fd, LOCK_EX) == 0;
        if (!made && m_fd >= 0)
            ::close(m_fd);
        if (!made)
            m_fd = -1;
    }
    if (!made && !CreateNamed(folder))
        return false;

    struct stat st
    {
    };
    if (::stat(m_target.c_str(), &st) == 0 && ::fchmod(m_fd, st.st_mode & 07777) != 0)
        return Fail("can't set the permissions of a new " + m_target.string());
    return true;
}

bool ReplacingFile::Write(std::span<const std::uint8_t> bytes)
{
    if (m_fd < 0)
    {
        m_error = "no file to write";
        return false;
    }
    return WriteAll(m_fd, bytes) || Fail("can't write a new " + m_target.string());
}

bool ReplacingFile::LinkUnnamed(const std::filesystem::path& folder)
{
    const std::string self = ProcFdPath(m_fd);
    // A new target: the file takes its name in one step.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_target.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != EEXIST)
        return Fail("can't name the new file in " + folder.string());
    // An existing target is replaced by a rename, which needs a name to move.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt)
    {
        const std::filesystem::path name = FreshTemporaryName(m_target);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        {
            m_temp = name;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    return Fail("can't name the new file in " + folder.string());
}

bool ReplacingFile::Commit()
{
    if (m_fd < 0)
    {
        m_error = "no file to commit";
        return false;
    }
    const std::filesystem::path folder = FolderOf(m_target);
    // A backup may be the only copy of a save: on the disk before it replaces anything.
    if (::fsync(m_fd) != 0)
        return Fail("can't sync a new " + m_target.string());
    if (m_temp.empty() && !LinkUnnamed(folder))
        return false;
    if (!m_temp.empty() && std::rename(m_temp.c_str(), m_target.c_str()) != 0)
        return Fail("can't rename onto " + m_target.string());
    m_temp.clear();
    // The new name must reach the disk too, or a crash could bring back the old file.
    SyncFolder(folder);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
    {
        m_error = "can't close " + m_target.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool WriteFileReplacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                        std::string& error)
{
    ReplacingFile file(path);
    if (file.Create() && file.Write(bytes) && file.Commit())
        return true;
    error = file.Error();
    return false;
}

} // namespace tavrin::files
