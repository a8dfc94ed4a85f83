#include "console_files.h"

#include "files/fd_io.h"
#include "files/user_folders.h"
#include "settings/settings.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace tavrin::qiro
{

const settings::Setting& kSaveRamDumpFile = settings::kQiroDumpFile;
const settings::Setting& kSaveRamSampleFile = settings::kQiroSampleFile;

ConsoleFiles ConsoleFilesFromSettings()
{
    auto resolve = [](const settings::Setting& setting, const char* defaultName)
    {
        const std::optional<std::string> value = settings::Lookup(setting);
        if (value)
            return std::filesystem::path(*value);
        // Without a home the file stays unnamed and its buttons report it cannot be opened.
        const std::filesystem::path home = files::HomeFolder();
        return home.empty() ? home : home / defaultName;
    };
    return ConsoleFiles{resolve(kSaveRamDumpFile, kDefaultDumpName),
                        resolve(kSaveRamSampleFile, kDefaultSampleName)};
}

ReplacingFile::ReplacingFile(std::filesystem::path target) : m_target(std::move(target))
{
    // A hidden name beside the target, so the rename stays on one file system. Created with
    // O_EXCL: never follows or reuses a file that is already there.
    std::random_device random;
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt)
    {
        m_temp = m_target.parent_path() /
                 ("." + m_target.filename().string() + "." + std::to_string(random()) + ".part");
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0)
        m_temp.clear();
}

ReplacingFile::~ReplacingFile()
{
    Discard();
}

bool ReplacingFile::Write(std::span<const std::uint8_t> data)
{
    return m_fd >= 0 && tavrin::files::WriteAll(m_fd, data);
}

bool ReplacingFile::Commit()
{
    if (m_fd < 0)
        return false;
    const bool flushed = ::fsync(m_fd) == 0;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!flushed || !closed || std::rename(m_temp.c_str(), m_target.c_str()) != 0)
    {
        Discard();
        return false;
    }
    m_temp.clear();
    return true;
}

void ReplacingFile::Discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_temp.clear();
}

} // namespace tavrin::qiro
