// SPDX-License-Identifier: GPL-3.0-or-later
#include "content/content_image.h"

#include "content/format_text.h"
#include "content/latin1.h"
#include "menu_image.h"
#include "rom/rom_source.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

namespace tavrin::content
{

// Builds the bytes for the flash in a single buffer, which Allocate must have obtained before
// MakeRom runs. For menu content MakeRom lays down page 0, then calls BuildRomEntry for the
// entries in plan order, because the flash and Save RAM offsets are passed by reference and move
// on from game to game. A single ROM goes through BuildRomEntry once, with the content length
// itself as the offset. A failed build leaves that length at zero, though the mode byte and parts
// of the buffer may already have changed.
bool ContentImage::Allocate()
{
    if (!m_pContent)
        m_pContent.reset(new (std::nothrow) std::uint8_t[kContentBytes]);
    return m_pContent != nullptr;
}

std::span<const std::uint8_t> ContentImage::PacketSpan() const
{
    // Rounds up to whole packets: 8193 bytes give 2 packets, so 16384 bytes, and a length of zero
    // gives an empty span. The minimum keeps the span inside the buffer.
    const std::uint32_t packets = (m_dwContentLength + kWritePacketBytes - 1) / kWritePacketBytes;
    return {Data(), std::min(packets * kWritePacketBytes, kContentBytes)};
}

bool LoadMenuImage(ContentImage& image)
{
    image.m_byRomMode = kMenuRomMode;
    const auto menu = menu::MenuImage();
    // The size must be exactly one page: more would run into the first game's page, less would
    // leave old bytes in page 0.
    if (menu.size() != kPageBytes || !image.IsAllocated())
        return false;
    std::copy(menu.begin(), menu.end(), image.Data());
    return true;
}

bool BuildRomEntry(const PlanEntry& item, ContentImage& image, std::uint32_t& flashOffset,
                   std::uint16_t& sramOffset, int index, bool singleRom, runner::ProgressSink& sink)
{
    std::uint8_t* content = image.Data();
    GamesListRecord record;
    const std::string title = Utf8ToLatin1(item.Text(kPropGameTitle));
    std::copy_n(title.begin(), std::min(title.size(), kGameTitleBytes), record.title.begin());

    // The configuration text is read from the entry as it stands now, so a user's edit of it
    // reaches the mode byte.
    const std::uint8_t mode =
        RomModeByte(item.Text(kPropRomConfiguration), item.sramKbit, item.romSizeMbit);
    const std::uint32_t length = item.Number(kPropRealSize);
    const std::uint32_t pages = item.Number(kPropUsedPages);
    const std::string& path = item.Text(kPropFileName);
    if (length == 0)
    {
        sink.Message(FormatText(kMsgEmptyRomFormat, path.c_str()));
        return false;
    }

    // The reach of this entry in the image: its pages for menu content, its packets alone.
    const std::uint64_t reach =
        singleRom ? (std::uint64_t{length} + kWritePacketBytes - 1) / kWritePacketBytes *
                        kWritePacketBytes
                  : std::uint64_t{flashOffset} + std::uint64_t{pages} * kPageBytes;
    // Keeps the later read and fill inside the buffer. With flashOffset 0x7F0000, one page reaches
    // 0x800000 and passes, while two reach 0x810000 and are refused. The sums are 64-bit so that a
    // large page count cannot wrap to a small one. A single ROM relies on flashOffset being 0 on
    // entry.
    if (reach > kContentBytes || (!singleRom && length > std::uint64_t{pages} * kPageBytes))
    {
        sink.Message(FormatText(kMsgTooLargeFormat, path.c_str()));
        return false;
    }

    if (!singleRom)
    {
        record.romMode = mode;
        // Counts in halves of a page: offset 0x30000 is page 3 and gives 6, and page 127 gives
        // 254.
        record.firstBank = static_cast<std::uint8_t>(((flashOffset / kPageBytes) % 256) * 2);
        // Taken before sramOffset moves, so it names this game's own start: offset 0x2000 is slot
        // 4. A 64 Kbit game then moves the offset by 8192 bytes, four slots. The mask wraps offset
        // 0x8000 back to slot 0.
        record.sramSlot = static_cast<std::uint8_t>((sramOffset / kSramSlotBytes) & kSramSlotMask);
        // A size without a code takes no Save RAM.
        if (SramSizeCode(item.sramKbit) != 0)
            sramOffset = static_cast<std::uint16_t>(sramOffset + item.sramKbit * kSramBytesPerKbit);
        record.pages = static_cast<std::uint8_t>(pages);
    }
    else
    {
        image.m_byRomMode = mode;
    }

    // The same loader as the examination: an archive member or a patched ROM is read again.
    rom::LoadedRom rom = rom::LoadRom(path, item.patch);
    std::error_code ec;
    // A folder opens on Linux but cannot be read, as the builder has always told it.
    if (rom.CantOpen() && std::filesystem::is_directory(path, ec))
    {
        sink.Message(FormatText(kMsgCantReadFormat, path.c_str()));
        return false;
    }
    if (!rom.Ok())
    {
        std::string text = FormatText(kMsgCantOpenFormat, path.c_str());
        if (!rom.CantOpen())
            text += ": " + rom.Error();
        sink.Message(text);
        return false;
    }
    const std::uint64_t skip = item.HasHeader() ? rom::kCopierHeaderBytes : 0;
    if (rom.Reader().ReadAt(skip, {content + flashOffset, length}) != length)
    {
        sink.Message(FormatText(kMsgCantReadFormat, path.c_str()));
        return false;
    }
    const std::uint32_t end = static_cast<std::uint32_t>(reach);
    // The buffer may still hold an earlier build, so the tail is overwritten here. A ROM that ends
    // exactly on the boundary gives an empty range.
    std::fill(content + flashOffset + length, content + end, kFillByte);

    if (singleRom)
    {
        // The length is stored without padding; PacketSpan does the rounding for the writer.
        flashOffset = length;
        return true;
    }
    // Read from the placed bytes, so this has to follow the read and the fill. A game at 0x10000
    // has its vector at 0x17FFC or 0x1FFFC, low byte first. A ROM too short to reach that place
    // yields the fill, 0xFFFF.
    const std::uint32_t vectorAt =
        flashOffset +
        ((mode & kRomModeLoRomBit) ? kLoRomResetVectorOffset : kHiRomResetVectorOffset);
    // A game of no pages at the end of a full image has its vector place beyond the buffer.
    record.resetVector =
        vectorAt + 2 <= kContentBytes
            ? static_cast<std::uint16_t>(content[vectorAt] | content[vectorAt + 1] << 8)
            : std::uint16_t{0xFFFF};
    record.WriteTo(std::span<std::uint8_t, kGamesListRecordSize>(
        content + kGamesListOffset + 1 + kGamesListRecordSize * static_cast<std::size_t>(index),
        kGamesListRecordSize));
    flashOffset = end;
    return true;
}

bool MakeRom(const PlanSnapshot& snapshot, ContentImage& image, runner::ProgressSink& sink)
{
    std::uint32_t flashOffset = kFirstGameOffset;
    std::uint16_t sramOffset = 0;
    // Also the starting offset of a single ROM, so a length left from an earlier build would
    // misplace it.
    image.m_dwContentLength = 0;
    sink.Message(kMsgMakingRom);
    if (!image.IsAllocated())
    {
        sink.Message(kMsgMemoryAllocation);
        return false;
    }
    const int count = snapshot.ItemCount();
    if (count == 0 || count > MAX_GAMES)
        return false;

    if (snapshot.singleRom)
        return BuildRomEntry(snapshot.m_Items[0], image, image.m_dwContentLength, sramOffset, 0,
                             true, sink);

    // Has to come before the count and the records, since it overwrites the whole of page 0, games
    // list included.
    if (!LoadMenuImage(image))
        return false;
    image.Data()[kGamesListOffset] = static_cast<std::uint8_t>(count);
    // The bytes of the build are those of the ROM files read into the image.
    std::uint64_t total = 0;
    for (const PlanEntry& item : snapshot.m_Items)
        total += item.Number(kPropRealSize);
    sink.PhaseStarted(runner::RunPhase::Build, total);
    std::uint64_t done = 0;
    for (int i = 0; i < count; ++i)
    {
        const PlanEntry& item = snapshot.m_Items[static_cast<std::size_t>(i)];
        sink.Message(FormatText(kMsgMakingItemFormat, i + 1, count));
        if (!BuildRomEntry(item, image, flashOffset, sramOffset, i, false, sink))
            return false;
        done += item.Number(kPropRealSize);
        sink.Progress(done);
    }
    // Set only once every entry is placed. It is the end of the last game's pages, so fill bytes
    // are part of the content.
    image.m_dwContentLength = flashOffset;
    return true;
}

} // namespace tavrin::content
