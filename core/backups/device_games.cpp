// SPDX-License-Identifier: GPL-3.0-or-later
#include "backups/device_games.h"

#include "content/games_list.h"
#include "content/latin1.h"
#include "menu_image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace tavrin::backups
{

namespace
{

constexpr std::size_t kRecordBytes = content::kGamesListRecordSize;
constexpr std::uint8_t kErasedByte = 0xFF;

// Bytes up to the first zero, at most max of them.
std::string FieldText(std::span<const std::uint8_t> bytes, std::size_t max)
{
    const auto field = bytes.first(std::min(max, bytes.size()));
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return content::Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(field.data()),
                                                  static_cast<std::size_t>(end - field.begin())));
}

} // namespace

bool IsErased(std::span<const std::uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == kErasedByte; });
}

ContentKind ContentKindOf(std::span<const std::uint8_t> firstBytes)
{
    if (firstBytes.size() < kContentSignatureBytes)
        return ContentKind::None;
    const auto menu = menu::MenuImage();
    if (std::equal(firstBytes.begin(), firstBytes.begin() + kContentSignatureBytes, menu.begin()))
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
    const std::uint8_t code = romMode & content::kRomModeSramCodeMask;
    return code >= 1 && code <= 5;
}

std::optional<std::vector<GameEntry>> ParseMenuGames(std::span<const std::uint8_t> area,
                                                     std::vector<GameEntry>* withoutSaveRam)
{
    if (area.empty())
        return std::nullopt;
    const std::uint32_t count = area[0];
    if (count > kMaxListedGames || area.size() < 1 + count * kRecordBytes)
        return std::nullopt;
    std::vector<GameEntry> games;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto record = area.subspan(1 + i * kRecordBytes, kRecordBytes);
        const std::uint8_t mode = record[content::kRecordModeOffset];
        GameEntry game{FieldText(record, kListedTitleBytes),
                       mode | (std::uint32_t{record[content::kRecordBankOffset]} << 8) |
                           (std::uint32_t{record[content::kRecordSramSlotOffset]} << 16),
                       i + 1};
        if (HasSaveRam(mode))
            games.push_back(std::move(game));
        else if (withoutSaveRam)
            withoutSaveRam->push_back(std::move(game));
    }
    return games;
}

std::optional<GameEntry> ParseSingleRomGame(std::uint32_t mode,
                                            std::span<const std::uint8_t> header)
{
    if (header.size() < kHeaderTitleBytes)
        return std::nullopt;
    const auto title = header.first(kHeaderTitleBytes);
    const bool erased =
        std::all_of(title.begin(), title.end(), [](std::uint8_t b) { return b == kErasedByte; });
    if (title[0] == 0 || (mode & content::kRomModeAlwaysSet) == 0 || erased)
        return std::nullopt;
    return GameEntry{FieldText(title, kHeaderTitleBytes), mode & 0xFF};
}

ContentKind DetectContentKind(device::CDeviceLink& link, std::uint32_t flashBytes)
{
    if (menu::MenuImage().size() != menu::kMenuImageSize)
        return ContentKind::None;
    std::vector<std::uint8_t> first(kFirstPacketBytes);
    if (!link.ReadFlash(0, first.data(), 1))
        return ContentKind::None;
    const ContentKind kind = ContentKindOf(std::span(first).first(kContentSignatureBytes));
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
    for (std::uint32_t at = kFirstPacketBytes; at < flashBytes;
         at += at < kProbePageBytes ? kFirstPacketBytes : kProbePageBytes)
    {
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

bool FillGamesFromMenu(device::CDeviceLink& link, std::vector<GameEntry>& games,
                       std::vector<GameEntry>* withoutSaveRam)
{
    games.clear();
    if (withoutSaveRam)
        withoutSaveRam->clear();
    std::array<std::uint8_t, device::kBlockSize> head{};
    if (!link.ReadFlash(kMenuGamesListAddr, head.data(), 1))
        return false;
    const std::uint32_t count = head[0];
    if (count > kMaxListedGames)
        return false;
    const std::uint32_t blocks = count * kRecordBytes / device::kBlockSize + 1;
    std::vector<std::uint8_t> area(blocks * device::kBlockSize);
    if (!link.ReadFlash(kMenuGamesListAddr, area.data(), static_cast<std::uint8_t>(blocks)))
        return false;
    auto parsed = ParseMenuGames(area, withoutSaveRam);
    if (!parsed || count == 0)
        return false;
    games = std::move(*parsed);
    return true;
}

bool FillGameFromSingleRom(device::CDeviceLink& link, std::vector<GameEntry>& games)
{
    games.clear();
    const std::uint32_t mode = link.SetRomMode(0, device::kRomModeQuery);
    if (mode == device::kRomModeFailed)
        return false;
    std::array<std::uint8_t, device::kBlockSize> header{};
    const std::uint32_t at =
        (mode & content::kRomModeLoRomBit) != 0 ? kLoRomHeaderAddr : kHiRomHeaderAddr;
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
    DeviceGames result;
    result.kind = DetectContentKind(link);
    if (result.kind == ContentKind::GameMenu)
        result.listed = FillGamesFromMenu(link, result.games, &result.withoutSaveRam);
    else if (result.kind == ContentKind::SingleGame)
        result.listed = FillGameFromSingleRom(link, result.games);
    return result;
}

} // namespace tavrin::backups
