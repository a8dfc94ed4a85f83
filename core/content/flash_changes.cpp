// SPDX-License-Identifier: GPL-3.0-or-later
// Sector and packet decisions of a write run (flash_changes.h).
#include "content/flash_changes.h"

#include <algorithm>

namespace tavrin::content
{

namespace
{

// Sectors of two chips are laid out as one address range, and each is then planned from the bytes
// wanted and the bytes present. The plan starts from the current flash; one bit that must go from
// 0 to 1 switches it to the erased plan, which compares with this value instead. Packet flags
// count from the sector's start.
constexpr std::uint8_t kErased = 0xFF;

} // namespace

std::vector<ContentSector> SectorsBelow(const device::SectorMap& map0,
                                        const device::SectorMap& map1, std::uint32_t chip1Base,
                                        std::uint32_t length)
{
    std::vector<ContentSector> sectors;
    for (const auto& [map, base] : {std::pair{map0, 0u}, std::pair{map1, chip1Base}})
    {
        for (std::uint16_t i = 0; i < map.sectorCount; ++i)
        {
            const device::FlashSector& sector = map.sectors[i];
            // The break ends this chip's loop only, so chip 1 is still tested from its own base. A
            // sector that straddles length is kept whole.
            const std::uint32_t address = base + sector.start;
            // This sector and every later one of the chip lie beyond the content.
            if (address >= length)
                break;
            sectors.push_back({address, sector.size, sector.start, sector.name});
        }
    }
    return sectors;
}

SectorChange PlanSector(std::span<const std::uint8_t> target, std::span<const std::uint8_t> flash,
                        std::uint32_t packetBytes)
{
    const std::size_t size = std::min(target.size(), flash.size());
    bool rise = false;
    // With target 0x0F on flash 0xF0 the result is 0x0F, so an erase is needed; 0x30 on 0x70 gives
    // 0, and programming alone suffices.
    for (std::size_t i = 0; i < size && !rise; ++i)
        rise = (target[i] & ~flash[i]) != 0;
    if (rise)
        return PlanErasedSector(target.first(size), packetBytes);
    SectorChange change;
    // packetBytes must not be 0, or the loop would never advance. The last packet may be short.
    for (std::size_t at = 0; at < size; at += packetBytes)
    {
        const std::size_t n = std::min<std::size_t>(packetBytes, size - at);
        change.writePacket.push_back(
            !std::equal(target.begin() + at, target.begin() + at + n, flash.begin() + at));
    }
    return change;
}

SectorChange PlanErasedSector(std::span<const std::uint8_t> target, std::uint32_t packetBytes)
{
    SectorChange change;
    change.erase = true;
    for (std::size_t at = 0; at < target.size(); at += packetBytes)
    {
        const auto packet =
            target.subspan(at, std::min<std::size_t>(packetBytes, target.size() - at));
        change.writePacket.push_back(
            std::any_of(packet.begin(), packet.end(), [](std::uint8_t b) { return b != kErased; }));
    }
    return change;
}

} // namespace tavrin::content
