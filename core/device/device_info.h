// SPDX-License-Identifier: GPL-3.0-or-later
// What the device reports about itself, and the decoding of its identity reply.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavrin::device
{

inline constexpr std::size_t kInfoTextSize = 24; // bytes of each text field, terminator included
using InfoText = std::array<char, kInfoTextSize>;

struct DeviceInfoRecord
{
    std::uint8_t romCapacityMbit = 0;
    std::uint8_t romModes = 0;  // bit set, see kRomModeLabels
    std::uint8_t sramModes = 0; // bit set, see kSramModeLabels
    std::uint16_t sramCapacityKbit = 0;
    std::uint16_t chipId0 = 0; // flash chip at address 0
    std::uint16_t chipId1 = 0; // flash chip at address 0x400000; 0 when none answered
    std::uint32_t eraseCounter = 0;
    InfoText usbFirmwareVersion{};
    InfoText bootLoaderVersion{};
    InfoText fpgaCoreVersion{};
    InfoText usbChipName{};
    InfoText fpgaChipName{};
    InfoText memoryChipName{};
};

// The terminated text of a field (the whole field when no terminator is in it).
std::string_view TextOf(const InfoText& text);

// Words for bits 0-3 of the mode bytes, as the device info page shows them.
inline constexpr std::array<std::string_view, 4> kRomModeLabels{
    "Low ROM, ", "High ROM, ", "Paged ROM Space, ", "Onboard MMC/SD, "};
inline constexpr std::array<std::string_view, 4> kSramModeLabels{
    "Low BSRAM, ", "High BSRAM, ", "Paged SRAM mem space, ", "Occupancy right SRAM size, "};

// Identity reply layout.
inline constexpr std::size_t kIdentityUsbVersionOffset = 0;
inline constexpr std::size_t kIdentityBootVersionOffset = 4;
inline constexpr std::size_t kIdentityFpgaVersionOffset = 8;
inline constexpr std::size_t kIdentityRomModesOffset = 12;
inline constexpr std::size_t kIdentitySramModesOffset = 13;
inline constexpr std::size_t kIdentityRomCapacityOffset = 14;
inline constexpr std::size_t kIdentitySramCapacityOffset = 15; // 2 bytes, low first
inline constexpr std::size_t kIdentityNamesOffset = 17;

// Fills the identity fields of record (versions, modes, capacities, the three names) from a
// reply of any length; nothing is read past the reply. Version bytes that did not come are
// taken as 0; a name without a terminator ends at the end of the reply; a missing name is
// empty; a name longer than 23 characters is cut to 23. Chip ids and counter are not touched.
void DecodeIdentityReply(std::span<const std::uint8_t> reply, DeviceInfoRecord& record);

} // namespace tavrin::device
