// SPDX-License-Identifier: GPL-3.0-or-later
// The content image: the 8 MiB buffer that is erased into and written to the flash from offset 0,
// built from a plan snapshot. Menu content is the game menu image in page 0 with its games list
// filled in, then every ROM on 64 KiB page boundaries; Single ROM content is the one ROM at 0.
#pragma once

#include "content/content_plan.h"
#include "content/games_list.h"
#include "device/sram_windows.h"
#include "runner/progress_sink.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tavrin::content
{

inline constexpr std::uint32_t kFirstGameOffset = kPageBytes; // page 1
// A game's Save RAM slot is the index of its first 2 KiB Save RAM page.
inline constexpr std::uint32_t kSramSlotBytes = device::kSramPageBytes;
inline constexpr std::uint32_t kSramSlotMask = device::kSramBytes / kSramSlotBytes - 1; // 0x0F
inline constexpr std::uint32_t kSramBytesPerKbit = 128;
inline constexpr std::uint32_t kLoRomResetVectorOffset =
    static_cast<std::uint32_t>(rom::kLoRomHeaderOffset + rom::kResetVectorAt); // 0x7FFC
inline constexpr std::uint32_t kHiRomResetVectorOffset =
    static_cast<std::uint32_t>(rom::kHiRomHeaderOffset + rom::kResetVectorAt); // 0xFFFC
// Bytes after a game up to the end of its last page, and after a single ROM up to the end of
// its last write packet, are written as erased flash reads.
inline constexpr std::uint8_t kFillByte = 0xFF;
inline constexpr std::uint32_t kWritePacketBytes = 8192; // 128 blocks of 64 bytes

inline constexpr std::string_view kMsgMakingRom = "Making ROM";
inline constexpr const char* kMsgMakingItemFormat = "Making ROM: Item %d of %d";
inline constexpr const char* kMsgCantOpenFormat = "Can't OPEN file: \"%s\"";
inline constexpr const char* kMsgCantReadFormat = "Can't READ file: \"%s\"";
inline constexpr std::string_view kMsgMemoryAllocation = "Memory allocation error!";
// A plan whose ROMs do not fit the 8 MiB image (a plan is never made so; the values are checked
// all the same before anything is read into the buffer).
// A ROM without a byte of content: writing it would leave nothing but a changed mode.
inline constexpr const char* kMsgEmptyRomFormat = "ROM has no content: \"%s\"";
inline constexpr const char* kMsgTooLargeFormat = "ROM does not fit the content: \"%s\"";

class ContentImage
{
public:
    // Takes the 8 MiB buffer; false when it cannot be had (writes are then refused).
    bool Allocate();
    bool IsAllocated() const { return m_pContent != nullptr; }

    std::uint8_t* Data() { return m_pContent.get(); }
    const std::uint8_t* Data() const { return m_pContent.get(); }
    // The bytes to erase and write.
    std::span<const std::uint8_t> Content() const { return {Data(), m_dwContentLength}; }
    // The bytes the writer sends: the content up to the end of its last packet.
    std::span<const std::uint8_t> PacketSpan() const;

    std::uint32_t m_dwContentLength = 0;
    std::uint8_t m_byRomMode = 0;

private:
    std::unique_ptr<std::uint8_t[]> m_pContent;
};

// Page 0 from the menu image; the content's mode becomes 0x0F.
bool LoadMenuImage(ContentImage& image);

// Places one entry: reads its file to flashOffset (advanced past its pages, or set to its length
// in Single ROM mode) and, for menu content, writes its games-list record.
bool BuildRomEntry(const PlanEntry& item, ContentImage& image, std::uint32_t& flashOffset,
                   std::uint16_t& sramOffset, int index, bool singleRom,
                   runner::ProgressSink& sink);

// The whole image from the snapshot; on success the length and mode byte are set.
bool MakeRom(const PlanSnapshot& snapshot, ContentImage& image, runner::ProgressSink& sink);

} // namespace tavrin::content
