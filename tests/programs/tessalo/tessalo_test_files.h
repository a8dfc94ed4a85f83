// SPDX-License-Identifier: GPL-3.0-or-later
// ROM files for the Tessalo tests: copies of the shared fixtures in a fresh folder, so that the
// repair can write them.
#pragma once

#include "support/file_bytes.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessalo_test
{

// A real LoROM homebrew image whose checksum pair was left at 0x0000, 0x0000.
inline const char* const kStaleChecksumRom =
    "rmstdope_snes-test-roms/tepples-tellinglys/tellinglys.sfc";

// Where the stale fixture's pair lies (LoROM place, no copier header).
inline constexpr std::uint64_t kStalePairOffset = 0x7FDC;

class RomFiles
{
public:
    // Copies a fixture from the shared fixtures folder; `copierHeader` puts 512 bytes before it.
    std::filesystem::path Copy(const std::string& fixture, bool copierHeader = false);
    // A file of `size` bytes of `fill`, which no header place accepts when `fill` is 0xFF.
    std::filesystem::path Make(const std::string& name, std::size_t size, std::uint8_t fill);
    const std::filesystem::path& Folder() const { return m_dir.Path(); }

private:
    tavrin::testing::TempDir m_dir;
};

using tavrin::testing::ReadFileBytes;
using tavrin::testing::WriteFileBytes;

// Offsets at which the two byte strings differ (a length difference counts as one at the end).
std::vector<std::uint64_t> DifferingOffsets(const std::vector<std::uint8_t>& a,
                                            const std::vector<std::uint8_t>& b);

// The computed value of a checksum field "0xSSSS::0xCCCC".
unsigned ComputedPart(const std::string& field);

} // namespace tessalo_test
