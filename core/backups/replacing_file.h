// A file that replaces its target only once it is complete: written to a temporary file in the
// target's folder and renamed over the target on Commit. Until then, and on any failure, the
// target stays as it was; a temporary file not committed is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tavrin::backups
{

class ReplacingFile
{
public:
    explicit ReplacingFile(std::filesystem::path target) : m_target(std::move(target)) {}
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file. It gets the target's permissions when the target exists,
    // else those of a new file under the umask.
    bool Create();
    bool Write(std::span<const std::uint8_t> bytes);
    // Syncs, closes and renames over the target.
    bool Commit();

    // Why the last step failed.
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& what);
    void Discard();

    std::filesystem::path m_target;
    std::string m_temp;
    int m_fd = -1;
    std::string m_error;
};

} // namespace tavrin::backups
