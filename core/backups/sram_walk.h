// SPDX-License-Identifier: GPL-3.0-or-later
// The Save RAM address space as the device commands see it: four 8 KiB windows at 0x206000,
// 0x216000, 0x226000 and 0x236000 (offset 0x6000-0x7FFF of banks 0x20-0x23), each holding four
// 2 KiB pages; 16 pages, 32 KiB in all. A transfer walks it page by page.
#pragma once

#include "device/device_link.h"
#include "device/sram_windows.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tavrin::backups
{

using device::kSramPageBytes;
using device::kSramWindowStride;
inline constexpr std::uint8_t kSramPageBlocks = kSramPageBytes / device::kBlockSize; // 32
inline constexpr std::uint32_t kSramPagesPerWindow = device::kSramWindowBytes / kSramPageBytes;
inline constexpr std::uint32_t kSramPageCount = device::kSramWindowCount * kSramPagesPerWindow;
inline constexpr std::uint32_t kSramFirstPageAddr = device::kSramFirstWindow;
inline constexpr std::uint32_t kSramMaxKB = device::kSramBytes / 1024; // 32

// Start address of page i, 0 <= i < 16.
constexpr std::uint32_t SramPageAddr(std::uint32_t i)
{
    return kSramFirstPageAddr + (i / kSramPagesPerWindow) * kSramWindowStride +
           (i % kSramPagesPerWindow) * kSramPageBytes;
}

// Save RAM size in KiB by the size code of a ROM mode byte (its low three bits).
inline constexpr std::array<std::uint32_t, 8> kSramSizeKB{0, 2, 4, 8, 16, 32, 0, 0};
constexpr std::uint32_t SramSizeKB(std::uint8_t code)
{
    return kSramSizeKB[code & 0x07];
}

// The jump applied before each page's transfer: the end of one window becomes the start of the
// next (0x208000 -> 0x216000, 0x218000 -> 0x226000, 0x228000 -> 0x236000). After a page the
// address grows by 0x800. Past 0x237FFF there is no jump and no check.
std::uint32_t NextSramAddress(std::uint32_t address);

// Calls page(i, address) for the pages 0 .. pages-1 of a range from startAddress, along the walk,
// until one returns false. The number of pages that went through.
template <typename PageFn>
std::uint32_t WalkSramPages(std::uint32_t startAddress, std::uint32_t pages, PageFn&& page)
{
    std::uint32_t address = startAddress;
    for (std::uint32_t i = 0; i < pages; ++i)
    {
        address = NextSramAddress(address);
        if (!page(i, address))
            return i;
        address += kSramPageBytes;
    }
    return pages;
}

// One page read; with verify the page is read a second time and both reads must agree, so a
// byte that a loose contact or a noisy link changed on its way is not taken for the save.
enum class SramPageRead
{
    Ok,
    ReadFailed,
    ReadsDiffer,
};

struct SramReadsDiffer
{
    std::uint32_t offset = 0; // in the page
    std::uint8_t first = 0;
    std::uint8_t second = 0;
};

SramPageRead ReadSramPage(device::CDeviceLink& link, std::uint32_t address, std::uint8_t* page,
                          bool verify, SramReadsDiffer* differ = nullptr);

struct SramReadResult
{
    bool ok = false;
    std::uint32_t failedPage = 0; // the page, counted from 0, whose read failed
    bool readsDiffer = false;     // the failed page's two reads did not agree
    SramReadsDiffer differ;
};

// Reads sizeKB KiB (whole pages) from startAddress along the walk into bytes, one page command
// each (two with verify), through a link the caller opened.
SramReadResult ReadSaveRamRange(device::CDeviceLink& link, std::uint32_t startAddress,
                                std::uint32_t sizeKB, std::vector<std::uint8_t>& bytes,
                                bool verify = false);

} // namespace tavrin::backups
