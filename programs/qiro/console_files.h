// The console's own files: where they are (settings) and how one is written without ever
// leaving a half-written file behind.
#pragma once

#include "console_commands.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace tavrin::settings
{
struct Setting;
}

namespace tavrin::qiro
{

// Empty defaults mean a file in the user's home folder (kDefaultDumpName, kDefaultSampleName).
extern const settings::Setting& kSaveRamDumpFile;
extern const settings::Setting& kSaveRamSampleFile;
inline constexpr const char* kDefaultDumpName = "temp2.bin";
inline constexpr const char* kDefaultSampleName = "qiro-sample.srm";

ConsoleFiles ConsoleFilesFromSettings();

// Writes a file through a temporary file in the same folder that replaces the target only on
// Commit; destroyed without Commit, it removes the temporary file and the target stays as it
// was.
class ReplacingFile
{
public:
    explicit ReplacingFile(std::filesystem::path target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Writes all of data; false on any failure (a full disk, a write of 0 bytes).
    bool Write(std::span<const std::uint8_t> data);
    // Flushes, closes and renames onto the target.
    bool Commit();

private:
    void Discard();

    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    int m_fd = -1;
};

} // namespace tavrin::qiro
