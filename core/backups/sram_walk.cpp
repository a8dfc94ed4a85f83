// SPDX-License-Identifier: GPL-3.0-or-later
#include "backups/sram_walk.h"

#include <array>

namespace tavrin::backups
{

namespace
{

// Window ends and where the walk goes on: the end of each window but the last, and the start
// of the next one.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, device::kSramWindowCount - 1>
MakeWindowJumps()
{
    // One entry per boundary between windows: entry 0 leads from the end of window 0 to the start
    // of window 1. The last window has no successor, hence the array is one shorter than the
    // window count and the loop tests w + 1.
    std::array<std::pair<std::uint32_t, std::uint32_t>, device::kSramWindowCount - 1> jumps{};
    for (std::uint32_t w = 0; w + 1 < device::kSramWindowCount; ++w)
        jumps[w] = {device::SramWindowAddr(w) + device::kSramWindowBytes,
                    device::SramWindowAddr(w + 1)};
    return jumps;
}
constexpr auto kWindowJumps = MakeWindowJumps();

} // namespace

// Only an address exactly at a window's end is moved; any other, including the end of the last
// window, comes back unchanged. A walk must therefore advance in steps that land on the window
// ends, or it would run past them.
std::uint32_t NextSramAddress(std::uint32_t address)
{
    for (const auto& [end, next] : kWindowJumps)
    {
        if (address == end)
            return next;
    }
    return address;
}

// The caller's page must hold kSramPageBytes and keeps the first read even when the second
// differs. differ may be null and is filled only for ReadsDiffer.
SramPageRead ReadSramPage(device::CDeviceLink& link, std::uint32_t address, std::uint8_t* page,
                          bool verify, SramReadsDiffer* differ)
{
    if (!link.ReadSaveRam(address, page, kSramPageBlocks))
        return SramPageRead::ReadFailed;
    if (!verify)
        return SramPageRead::Ok;
    std::array<std::uint8_t, kSramPageBytes> again{};
    if (!link.ReadSaveRam(address, again.data(), kSramPageBlocks))
        return SramPageRead::ReadFailed;
    for (std::uint32_t i = 0; i < kSramPageBytes; ++i)
    {
        if (page[i] != again[i])
        {
            // Only the first difference is kept: its offset in the page, then the first and second
            // value read there.
            if (differ)
                *differ = {i, page[i], again[i]};
            return SramPageRead::ReadsDiffer;
        }
    }
    return SramPageRead::Ok;
}

SramReadResult ReadSaveRamRange(device::CDeviceLink& link, std::uint32_t startAddress,
                                std::uint32_t sizeKB, std::vector<std::uint8_t>& bytes, bool verify)
{
    // Whole pages only: 32 KiB is 16 pages, while 3 KiB gives just one.
    const std::uint32_t pages = sizeKB * 1024 / kSramPageBytes;
    // Drops earlier content and sets the full size up front, so the page pointers handed out
    // during the walk stay valid. Pages not reached after a failure remain 0.
    bytes.assign(static_cast<std::size_t>(pages) * kSramPageBytes, 0);
    SramReadResult result;
    const std::uint32_t done =
        WalkSramPages(startAddress, pages,
                      [&](std::uint32_t i, std::uint32_t address)
                      {
                          const SramPageRead read = ReadSramPage(
                              link, address, bytes.data() + std::size_t{i} * kSramPageBytes, verify,
                              &result.differ);
                          // Overwritten for each page, but the walk ends at the first one that is
                          // not Ok, so the value left is that page's.
                          result.readsDiffer = read == SramPageRead::ReadsDiffer;
                          return read == SramPageRead::Ok;
                      });
    result.ok = done == pages;
    // The count of good pages is also the index of the one that failed: with pages 0 to 4 read,
    // done is 5 and page 5 is at fault. A 0 means page 0 only when ok is false.
    result.failedPage = result.ok ? 0 : done;
    return result;
}

} // namespace tavrin::backups
