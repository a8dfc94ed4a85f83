/*
 * Creates a hidden temporary file next to the target, takes bytes into it and swaps it in with a
 * rename. The calls go Create, any number of Write, then Commit; the open descriptor and the
 * temporary name are the state they share. A failing system call goes through Fail, which records
 * the reason and drops the temporary file, so a new attempt has to start again at Create.
 */
#include "backups/replacing_file.h"

#include "files/fd_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::backups
{

namespace
{

constexpr mode_t kNewFileMode = 0666; // before the umask, as any new file

// The process's file creation mask, read without changing it (umask(2) would, for every
// thread); 022 when the kernel does not tell.
mode_t CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        // The number is octal and follows the six characters of "Umask:"; strtoul skips the blank
        // between them, so "Umask: 0022" gives 022.
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

} // namespace

ReplacingFile::~ReplacingFile()
{
    Discard();
}

bool ReplacingFile::Fail(const std::string& what)
{
    // errno becomes text before Discard runs, because close and unlink may overwrite it.
    m_error = what + ": " + std::strerror(errno);
    Discard();
    return false;
}

void ReplacingFile::Discard()
{
    // May run in any state and more than once: a descriptor of -1 and an empty name each mean
    // there is nothing left to release.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_temp.clear();
}

bool ReplacingFile::Create()
{
    Discard();
    const std::filesystem::path folder =
        m_target.has_parent_path() ? m_target.parent_path() : std::filesystem::path(".");
    // For a target "saves/game.srm" the template is "saves/.game.srm.XXXXXX". Sharing the folder
    // matters because rename cannot move a file between file systems. mkostemp overwrites the X's
    // in place, so temp then holds the real name.
    std::string temp = (folder / ("." + m_target.filename().string() + ".XXXXXX")).string();
    m_fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (m_fd < 0)
        return Fail("can't create a file in " + folder.string());
    m_temp = temp;
    struct stat st
    {
    };
    // mkostemp makes the file private to its owner, and fchmod ignores the umask, so the mask is
    // applied by hand: 0666 with a umask of 022 gives 0644.
    const mode_t mode = ::stat(m_target.c_str(), &st) == 0 ? (st.st_mode & 07777)
                                                           : (kNewFileMode & ~CurrentUmask());
    if (::fchmod(m_fd, mode) != 0)
        return Fail("can't set the permissions of " + m_temp);
    return true;
}

bool ReplacingFile::Write(std::span<const std::uint8_t> bytes)
{
    if (m_fd < 0)
    {
        m_error = "no file to write";
        return false;
    }
    return files::WriteAll(m_fd, bytes) || Fail("can't write " + m_temp);
}

bool ReplacingFile::Commit()
{
    if (m_fd < 0)
    {
        m_error = "no file to commit";
        return false;
    }
    // A backup may be the only copy of a save: on the disk before it replaces anything.
    if (::fsync(m_fd) != 0)
        return Fail("can't sync " + m_temp);
    // The member is cleared before close, so that Discard, run by Fail when close reports an
    // error, does not close the same number a second time.
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return Fail("can't close " + m_temp);
    if (std::rename(m_temp.c_str(), m_target.c_str()) != 0)
        return Fail("can't rename onto " + m_target.string());
    // The temporary name no longer exists after the rename; with it cleared, the destructor has
    // nothing to unlink.
    m_temp.clear();
    return true;
}

} // namespace tavrin::backups
