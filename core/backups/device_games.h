// SPDX-License-Identifier: GPL-3.0-or-later
// What the device's content offers for a Save RAM backup: the game menu's games list read back
// from the flash, or the header of the single game. Every byte here comes from the device, so
// the parsing takes nothing on trust: counts are bounded, titles are cut to their fields.
#pragma once

#include "content/content_image.h"
#include "content/games_list.h"
#include "device/device_link.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrin::backups
{

enum class ContentKind
{
    None = 0,       // the content was not examined to the end
    SingleGame = 1, // one ROM from flash address 0
    GameMenu = 2,   // the game menu in page 0 and its games list
    Erased = 3,     // nothing but erased flash where content would be
    Incomplete = 4, // the first packet erased, data behind it: a write that did not finish
};

// How the readers tell a whole content from an unfinished write: a write run erases the packet
// at flash address 0 before it changes anything else and writes it last. So when that packet
// reads as erased the device holds no valid content: it is erased when the first block of
// every 8 KiB packet of page 0 and of every later 64 KiB page reads erased too, and otherwise
// holds an unfinished write. (A single ROM whose first 8 KiB are all 0xFF reads as unfinished.)
inline constexpr std::uint32_t kFirstPacketBytes = content::kWritePacketBytes;
inline constexpr std::uint32_t kProbePageBytes = content::kPageBytes;
inline constexpr std::uint32_t kFlashBytesPerMbit = 1024 * 1024 / 8;

// One game offered. The item value: bits 0-7 the game's ROM mode byte, bits 8-15 its first
// bank (not used here), bits 16-23 its Save RAM slot (the index of its first page).
struct GameEntry
{
    std::string title; // UTF-8, from the ISO-8859-1 bytes on the device
    std::uint32_t itemValue = 0;
    std::uint32_t entry = 1; // its entry in the menu, from 1 (a single ROM is entry 1)

    std::uint8_t RomMode() const { return static_cast<std::uint8_t>(itemValue & 0xFF); }
    std::uint8_t FirstBank() const { return static_cast<std::uint8_t>((itemValue >> 8) & 0xFF); }
    std::uint8_t SramSlot() const { return static_cast<std::uint8_t>((itemValue >> 16) & 0xFF); }
};

// A count above this is not a games list; the read of 128 records is 97 blocks.
inline constexpr std::uint32_t kMaxListedGames = 128;

// The kind of content whose first flash bytes are these (at least 64): the menu image's first 64
// bytes mean the game menu, all bytes erased mean Erased, anything else a single game. None when
// fewer than 64 bytes are given.
ContentKind ContentKindOf(std::span<const std::uint8_t> firstBytes);

// Whether every byte reads as erased flash.
bool IsErased(std::span<const std::uint8_t> bytes);

// The user's text for a kind: "game menu", "single game", "erased", "incomplete — …".
const char* ContentKindText(ContentKind kind);

// Whether a games-list record's ROM mode byte means Save RAM: any size code from 1 to 5
// (2 to 32 KiB).
bool HasSaveRam(std::uint8_t romMode);

// The entries of a games list, numbered by their place in it: the records with Save RAM, in
// table order; withoutSaveRam, when given, gets the others.
std::vector<GameEntry> MenuGames(std::span<const content::GamesListRecord> records,
                                 std::vector<GameEntry>* withoutSaveRam = nullptr);

// MenuGames of a games-list area as read from the flash (content::ParseGamesList with up to 128
// records): nullopt when the count is above 128 or the area is shorter than the count says.
std::optional<std::vector<GameEntry>>
ParseMenuGames(std::span<const std::uint8_t> area,
               std::vector<GameEntry>* withoutSaveRam = nullptr);

// The single game from the device's current ROM mode and the 64 header bytes at 0x7FC0 (LoROM)
// or 0xFFC0: nullopt for an empty title, a mode without bit 0x08, or erased title bytes.
std::optional<GameEntry> ParseSingleRomGame(std::uint32_t mode,
                                            std::span<const std::uint8_t> header);

// The device side of the above, on a link the caller opened. flashBytes: how far to look for
// data behind an erased first packet (the device's flash capacity; 0: both chips, 8 MiB, where
// a read that fails in the second chip ends the search).
ContentKind DetectContentKind(device::CDeviceLink& link, std::uint32_t flashBytes = 0);
// The games list of the menu content in the flash, read as far as its count says. False when a
// read fails; list is nullopt when the count is above 128.
bool ReadMenuGamesList(device::CDeviceLink& link,
                       std::optional<std::vector<content::GamesListRecord>>& list);
// False when a read fails, the count is above 128, or the list is empty.
bool FillGamesFromMenu(device::CDeviceLink& link, std::vector<GameEntry>& games,
                       std::vector<GameEntry>* withoutSaveRam = nullptr);
// False when the mode query or the header read fails, or the game is not listed.
bool FillGameFromSingleRom(device::CDeviceLink& link, std::vector<GameEntry>& games);

// Both in one: the kind, and the games when the content could be listed.
struct DeviceGames
{
    ContentKind kind = ContentKind::None;
    bool listed = false; // the fill succeeded
    std::vector<GameEntry> games;
    std::vector<GameEntry> withoutSaveRam; // the menu's other entries
};
DeviceGames ReadDeviceGames(device::CDeviceLink& link);

} // namespace tavrin::backups
