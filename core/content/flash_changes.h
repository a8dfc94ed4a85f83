// SPDX-License-Identifier: GPL-3.0-or-later
// Which flash sectors a write run erases and which packets it writes. NOR flash can only clear
// bits, so a sector must be erased when some byte of the new content needs a bit that is 0 on
// the flash; a packet must be written when it differs from what the flash holds after that.
// Pure functions of the bytes; the writer reads the flash and carries the result out.
#pragma once

#include "device/flash_chips.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tavrin::content
{

// One sector of the flash that begins below the content length.
struct ContentSector
{
    std::uint32_t address;    // absolute flash address
    std::uint32_t size;       // bytes
    std::uint32_t chipOffset; // start within its chip, for the erase error text
    const char* name;
};

// The sectors of both chips that begin below length, chip 0 first, each in ascending order.
std::vector<ContentSector> SectorsBelow(const device::SectorMap& map0,
                                        const device::SectorMap& map1, std::uint32_t chip1Base,
                                        std::uint32_t length);

// What one sector needs. packets: the sector's write packets in order.
struct SectorChange
{
    bool erase = false;
    std::vector<bool> writePacket;
};

// The change of one sector. target: the bytes the sector must hold (the content's packets,
// then erased bytes up to the sector's end); flash: what it holds now. Both the sector's size.
SectorChange PlanSector(std::span<const std::uint8_t> target, std::span<const std::uint8_t> flash,
                        std::uint32_t packetBytes);

// The same for a sector that is erased whatever it holds: every packet that is not wholly
// erased bytes is written.
SectorChange PlanErasedSector(std::span<const std::uint8_t> target, std::uint32_t packetBytes);

} // namespace tavrin::content
