// SPDX-License-Identifier: GPL-3.0-or-later
#include "backups/device_games.h"

#include "content/latin1.h"
#include "menu_image.h"
#include "rom/rom_header.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace tavrin::backups
{

namespace
{

// Works out what the device's flash holds and turns it into a list of games. ReadDeviceGames first
// classifies the content from a few flash reads, then takes one of two paths: the menu path reads
// the games list and converts its records, the single-game path asks for the ROM mode and reads
// the header it points to. Functions that take a link do the reading; the others judge or convert
// bytes already in memory. Nothing is kept between calls.
constexpr std::uint8_t kErasedByte = 0xFF;

// Bytes up to the first zero, at most max of them.
std::string FieldText(std::span<const std::uint8_t> bytes, std::size_t max)
{
    // first() must not be asked for more than the span holds, hence the clamp.
    const auto field = bytes.first(std::min(max, bytes.size()));
    // Without a zero byte, end is the field's end and the full field becomes the text.
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return content::Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(field.data()),
                                                  static_cast<std::size_t>(end - field.begin())));
}

constexpr std::uint32_t kGamesListAddr = content::kGamesListOffset; // menu content is at 0

} // namespace

bool IsErased(std::span<const std::uint8_t> bytes)
{
    // An empty span counts as erased, since all_of is true for no elements.
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == kErasedByte; });
}

ContentKind ContentKindOf(std::span<const std::uint8_t> firstBytes)
{
    // Must precede the comparison, which reads kMenuSignatureSize bytes from firstBytes.
    if (firstBytes.size() < menu::kMenuSignatureSize)
        return ContentKind::None;
    const auto menu = menu::MenuImage();
    if (std::equal(firstBytes.begin(), firstBytes.begin() + menu::kMenuSignatureSize, menu.begin()))
        return ContentKind::GameMenu;
    return IsErased(firstBytes) ? ContentKind::Erased : ContentKind::SingleGame;
}

const char* ContentKindText(ContentKind kind)
{
    switch (kind)
    {
    case ContentKind::GameMenu:
        return "game menu";
    case ContentKind::SingleGame:
        return "single game";
    case ContentKind::Erased:
        return "erased";
    case ContentKind::Incomplete:
        return "incomplete \u2014 the last write did not finish; write it again";
    case ContentKind::None:
        break;
    }
    return "not examined";
}

bool HasSaveRam(std::uint8_t romMode)
{
    // Code 0 and codes above 5 count as no Save RAM.
    const std::uint8_t code = romMode & content::kRomModeSramCodeMask;
    return code >= 1 && code <= 5;
}

std::vector<GameEntry> MenuGames(std::span<const content::GamesListRecord> records,
                                 std::vector<GameEntry>* withoutSaveRam)
{
    std::vector<GameEntry> games;
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const content::GamesListRecord& record = records[i];
        // The entry number is fixed before the filter, so the third record is entry 3 even if the
        // second has no Save RAM. Mode 0x0D, bank 2 and slot 3 pack to 0x3020D.
        GameEntry game{content::Latin1ToUtf8(record.TitleText()),
                       record.romMode | (std::uint32_t{record.firstBank} << 8) |
                           (std::uint32_t{record.sramSlot} << 16),
                       static_cast<std::uint32_t>(i + 1)};
        if (HasSaveRam(record.romMode))
            games.push_back(std::move(game));
        else if (withoutSaveRam)
            withoutSaveRam->push_back(std::move(game));
    }
    return games;
}

std::optional<std::vector<GameEntry>> ParseMenuGames(std::span<const std::uint8_t> area,
                                                     std::vector<GameEntry>* withoutSaveRam)
{
    const auto records = content::ParseGamesList(area, kMaxListedGames);
    if (!records)
        return std::nullopt;
    return MenuGames(*records, withoutSaveRam);
}

std::optional<GameEntry> ParseSingleRomGame(std::uint32_t mode,
                                            std::span<const std::uint8_t> header)
{
    if (header.size() < rom::kTitleBytes)
        return std::nullopt;
    const auto title = header.first(rom::kTitleBytes);
    // Erased bytes are nonzero, so the empty-title test alone would let them through.
    const bool erased =
        std::all_of(title.begin(), title.end(), [](std::uint8_t b) { return b == kErasedByte; });
    if (title[0] == 0 || (mode & content::kRomModeAlwaysSet) == 0 || erased)
        return std::nullopt;
    // Only the mode byte is kept; bank and slot stay 0 and the entry number keeps its default of
    // 1.
    return GameEntry{FieldText(title, rom::kTitleBytes), mode & 0xFF};
}

ContentKind DetectContentKind(device::CDeviceLink& link, std::uint32_t flashBytes)
{
    if (menu::MenuImage().size() != menu::kMenuImageSize)
        return ContentKind::None;
    std::vector<std::uint8_t> first(kFirstPacketBytes);
    // One block is enough for the signature; the rest of the buffer is still zero, so only the
    // signature bytes are judged below.
    if (!link.ReadFlash(0, first.data(), 1))
        return ContentKind::None;
    const ContentKind kind = ContentKindOf(std::span(first).first(menu::kMenuSignatureSize));
    if (kind != ContentKind::Erased)
        return kind;
    // A single ROM may begin with erased bytes: the whole first packet decides.
    if (!link.ReadFlash(0, first.data(), kFirstPacketBytes / device::kBlockSize))
        return ContentKind::None;
    if (!IsErased(first))
        return ContentKind::SingleGame;
    // Not the identity query for the capacity: its counter fetch may store on a fresh device.
    if (flashBytes == 0)
        flashBytes = 2 * device::kChipSizeBytes;
    std::array<std::uint8_t, device::kBlockSize> block{};
    // Steps by packet inside page 0, then by page: 0x2000, 0x4000 up to 0xE000, then 0x10000,
    // 0x20000 and so on. For 8 MiB that is 7 + 127 = 134 single-block reads at most.
    for (std::uint32_t at = kFirstPacketBytes; at < flashBytes;
         at += at < kProbePageBytes ? kFirstPacketBytes : kProbePageBytes)
    {
        // A failure in the first chip leaves the kind undecided, while one in the second keeps the
        // verdict reached so far, Erased.
        if (!link.ReadFlash(at, block.data(), 1))
        {
            // A device without a second chip may not answer there.
            if (at >= device::kChipSizeBytes)
                break;
            return ContentKind::None;
        }
        if (!IsErased(block))
            return ContentKind::Incomplete;
    }
    return ContentKind::Erased;
}

bool ReadMenuGamesList(device::CDeviceLink& link,
                       std::optional<std::vector<content::GamesListRecord>>& list)
{
    // Cleared first, so a failed read or an excessive count never leaves an earlier list behind.
    list.reset();
    std::array<std::uint8_t, device::kBlockSize> head{};
    if (!link.ReadFlash(kGamesListAddr, head.data(), 1))
        return false;
    const std::uint32_t count = head[0];
    if (count > kMaxListedGames)
        return true;
    // The division rounds down and the extra block covers the remainder: 3 records of 48 bytes
    // give 144 / 64 = 2, plus 1 makes 3 blocks. The count limit above also keeps the result within
    // the 8-bit block count.
    const std::uint32_t blocks = count * content::kGamesListRecordSize / device::kBlockSize + 1;
    std::vector<std::uint8_t> area(blocks * device::kBlockSize);
    if (!link.ReadFlash(kGamesListAddr, area.data(), static_cast<std::uint8_t>(blocks)))
        return false;
    list = content::ParseGamesList(area, kMaxListedGames);
    return true;
}

bool FillGamesFromMenu(device::CDeviceLink& link, std::vector<GameEntry>& games,
                       std::vector<GameEntry>* withoutSaveRam)
{
    games.clear();
    if (withoutSaveRam)
        withoutSaveRam->clear();
    std::optional<std::vector<content::GamesListRecord>> list;
    if (!ReadMenuGamesList(link, list) || !list || list->empty())
        return false;
    // This can succeed with games empty, when no record has Save RAM.
    games = MenuGames(*list, withoutSaveRam);
    return true;
}

bool FillGameFromSingleRom(device::CDeviceLink& link, std::vector<GameEntry>& games)
{
    games.clear();
    const std::uint32_t mode = link.SetRomMode(0, device::kRomModeQuery);
    // Ruled out before any mode bit is tested, as the failure value carries no usable bits.
    if (mode == device::kRomModeFailed)
        return false;
    std::array<std::uint8_t, device::kBlockSize> header{};
    const auto at = static_cast<std::uint32_t>((mode & content::kRomModeLoRomBit) != 0
                                                   ? rom::kLoRomHeaderOffset
                                                   : rom::kHiRomHeaderOffset);
    if (!link.ReadFlash(at, header.data(), 1))
        return false;
    auto game = ParseSingleRomGame(mode, header);
    if (!game)
        return false;
    games.push_back(std::move(*game));
    return true;
}

DeviceGames ReadDeviceGames(device::CDeviceLink& link)
{
    // For kinds other than the two below, listed stays false and both vectors stay empty. A single
    // game is listed without a HasSaveRam check, so callers must look at its mode themselves.
    DeviceGames result;
    result.kind = DetectContentKind(link);
    if (result.kind == ContentKind::GameMenu)
        result.listed = FillGamesFromMenu(link, result.games, &result.withoutSaveRam);
    else if (result.kind == ContentKind::SingleGame)
        result.listed = FillGameFromSingleRom(link, result.games);
    return result;
}

} // namespace tavrin::backups
