// SPDX-License-Identifier: GPL-3.0-or-later
// The flash chips the device can carry: for each chip identifier (the value GetChipId returns)
// its name and sector layout. Pure constant data; needs no device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin::device
{

struct FlashSector
{
    char name[8];        // "Block00" .. "Block70", terminated
    std::uint32_t size;  // bytes
    std::uint32_t start; // offset of the first byte from the start of the chip
};

struct FlashChip
{
    std::uint16_t chipId; // 0 ends the table
    const char* name;
    const FlashSector* sectors; // ascending start order
    std::uint16_t sectorCount;
};

struct SectorMap
{
    std::uint16_t sectorCount;
    const FlashSector* sectors;
};

inline constexpr std::uint16_t kChipIdM29DW323DT = 0x205E; // small sectors at the top
inline constexpr std::uint16_t kChipIdM29DW323DB = 0x205F; // small sectors at the bottom

inline constexpr std::uint32_t kChipSizeBytes = 0x400000;   // 4 MiB per chip
inline constexpr std::uint32_t kSmallSectorBytes = 0x2000;  // 8 KiB
inline constexpr std::uint32_t kLargeSectorBytes = 0x10000; // 64 KiB
inline constexpr std::size_t kSmallSectorCount = 8;
inline constexpr std::size_t kLargeSectorCount = 63;
inline constexpr std::size_t kSectorsPerChip = kSmallSectorCount + kLargeSectorCount;

using SectorLayout = std::array<FlashSector, kSectorsPerChip>;

namespace detail
{

constexpr FlashSector MakeSector(std::size_t index, std::uint32_t size, std::uint32_t start)
{
    FlashSector sector{{'B', 'l', 'o', 'c', 'k', static_cast<char>('0' + index / 10),
                        static_cast<char>('0' + index % 10), '\0'},
                       size,
                       start};
    return sector;
}

// 8 small sectors at the bottom of the chip (smallFirst) or at its top, 63 large ones
// elsewhere, each starting where the previous one ends.
constexpr SectorLayout MakeLayout(bool smallFirst)
{
    SectorLayout layout{};
    std::uint32_t start = 0;
    for (std::size_t i = 0; i < kSectorsPerChip; ++i)
    {
        const bool small = smallFirst ? i < kSmallSectorCount : i >= kLargeSectorCount;
        const std::uint32_t size = small ? kSmallSectorBytes : kLargeSectorBytes;
        layout[i] = MakeSector(i, size, start);
        start += size;
    }
    return layout;
}

} // namespace detail

inline constexpr SectorLayout kBottomSectorLayout = detail::MakeLayout(true);
inline constexpr SectorLayout kTopSectorLayout = detail::MakeLayout(false);

inline constexpr const char* kNoChipName = "<none>";

// Searched from the top; the row with identifier 0 ends it.
inline constexpr std::array<FlashChip, 3> kFlashChips{{
    {kChipIdM29DW323DT, "M29DW323DT", kTopSectorLayout.data(), kSectorsPerChip},
    {kChipIdM29DW323DB, "M29DW323DB", kBottomSectorLayout.data(), kSectorsPerChip},
    {0, kNoChipName, nullptr, 0},
}};

// The row holding chipId, or nullptr (also for 0).
constexpr const FlashChip* FindFlashChip(std::uint16_t chipId)
{
    for (const auto& chip : kFlashChips)
    {
        if (chip.chipId == 0)
            break;
        if (chip.chipId == chipId)
            return &chip;
    }
    return nullptr;
}

// The end of a chip's address range: start plus size of its last sector.
constexpr std::uint32_t ChipEnd(const FlashChip& chip)
{
    const FlashSector& last = chip.sectors[chip.sectorCount - 1];
    return last.start + last.size;
}

} // namespace tavrin::device
