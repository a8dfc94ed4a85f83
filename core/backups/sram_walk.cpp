// SPDX-License-Identifier: GPL-3.0-or-later
#include "backups/sram_walk.h"

namespace tavrin::backups
{

namespace
{

// Window ends and where the walk goes on.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 3> kWindowJumps{
    {{0x208000, 0x216000}, {0x218000, 0x226000}, {0x228000, 0x236000}}};

} // namespace

std::uint32_t NextSramAddress(std::uint32_t address)
{
    for (const auto& [end, next] : kWindowJumps)
    {
        if (address == end)
            return next;
    }
    return address;
}

SramReadResult ReadSaveRamRange(device::CDeviceLink& link, std::uint32_t startAddress,
                                std::uint32_t sizeKB, std::vector<std::uint8_t>& bytes)
{
    const std::uint32_t pages = sizeKB * 1024 / kSramPageBytes;
    bytes.assign(static_cast<std::size_t>(pages) * kSramPageBytes, 0);
    const std::uint32_t done = WalkSramPages(
        startAddress, pages,
        [&](std::uint32_t i, std::uint32_t address)
        { return link.ReadSaveRam(address, bytes.data() + i * kSramPageBytes, kSramPageBlocks); });
    return done == pages ? SramReadResult{true, 0} : SramReadResult{false, done};
}

} // namespace tavrin::backups
