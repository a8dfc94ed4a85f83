// SPDX-License-Identifier: GPL-3.0-or-later
// From the page's choice (one game, or "All memory content") to the range a transfer moves, and
// the checks on a file chosen to be written into the Save RAM.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::backups
{

// A range the transfer walks; dataKB 0 means there is none.
struct SramRange
{
    std::uint32_t dataKB = 0;
    std::uint32_t sramAddr = 0;
    // The data size field is disabled when the choice gave a size that cannot be transferred.
    bool sizeFieldEnabled = true;
};

// allMemory: the device's whole Save RAM (capacityKbit as the device reports it). Otherwise the
// selected game's item value, or none.
SramRange SelectionRange(bool allMemory, std::uint32_t capacityKbit,
                         std::optional<std::uint32_t> itemValue);

// The number of 2 KiB pages a range moves.
constexpr std::uint32_t PageCount(std::uint32_t dataKB)
{
    return dataKB / 2;
}

inline constexpr std::uint32_t kFileSizeUnknown = 0xFFFFFFFF;

// The size of an existing regular file that could be opened for reading and writing;
// kFileSizeUnknown when it cannot, or when the size does not fit 32 bits.
std::uint32_t ProbeFileSize(const std::filesystem::path& path);

inline constexpr const char* kMsgCantReceiveSizeFormat =
    "Can't receive file \"%s\" size, or file is to large";
inline constexpr const char* kMsgZeroSizeFormat = "File \"%s\" has ZERO size!";
inline constexpr const char* kMsgTooLargeFormat = "File \"%s\" is to large";

// The three checks on a file to write into the Save RAM, in order: the probe failed, the file
// is empty, the file is larger than the range. The failed check's message for the file's name
// without its folder, or nullopt when the file will do.
std::optional<std::string> CheckFileForWrite(std::uint32_t fileSize, std::uint32_t dataKB,
                                             const std::string& fileName);

// The name a save dialog proposes: the game's title without trailing blanks, or "content" for
// "All memory content" or an empty title. A '/' in a title would make a folder of it: it
// becomes '_'.
std::string ProposedFileName(const std::string& title, bool allMemory);

} // namespace tavrin::backups
