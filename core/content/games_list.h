// SPDX-License-Identifier: GPL-3.0-or-later
// The games list of menu content: a count byte at image offset 0xB000, then one 48-byte record per
// game, and the ROM mode byte each record carries. The builder writes it; the Backups side reads
// it back from the flash.
#pragma once

#include "menu_image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavrin::content
{

using menu::kGamesListOffset; // image offset of the count byte
inline constexpr std::size_t kGamesListRecordSize = 48;
inline constexpr std::size_t kGamesListMaxGames = 25;
inline constexpr std::size_t kGamesListBytes = 1 + kGamesListMaxGames * kGamesListRecordSize;
inline constexpr std::size_t kGameTitleBytes = 22; // no terminator when all 22 are used

// Record layout.
inline constexpr std::size_t kRecordTitleOffset = 0;
inline constexpr std::size_t kRecordModeOffset = 22;
inline constexpr std::size_t kRecordBankOffset = 23;
inline constexpr std::size_t kRecordSramSlotOffset = 24;
inline constexpr std::size_t kRecordPagesOffset = 25;
inline constexpr std::size_t kRecordResetVectorOffset = 26; // 2 bytes, low first
// Bytes 0..27 are the builder's; 28..47 keep what the menu image holds.
inline constexpr std::size_t kRecordWrittenBytes = 28;

// The mode byte of menu content.
inline constexpr std::uint8_t kMenuRomMode = 0x0F;

// RomModeByte: bits 0-2 Save RAM size code, bit 3 always set, bits 4-5 ROM size code,
// bit 6 LoROM.
inline constexpr std::uint8_t kRomModeAlwaysSet = 0x08;
inline constexpr std::uint8_t kRomModeLoRomBit = 0x40;
inline constexpr std::uint8_t kRomModeSramCodeMask = 0x07;

struct SizeCode
{
    std::uint16_t size; // Save RAM in Kbit, or ROM in Mbit
    std::uint8_t code;
};
inline constexpr std::array<SizeCode, 5> kSramSizeCodes{
    {{16, 1}, {32, 2}, {64, 3}, {128, 4}, {256, 5}}};
inline constexpr std::array<SizeCode, 3> kRomSizeCodes{{{8, 1}, {16, 2}, {32, 3}}};

// 0 for a size without a code.
std::uint8_t SramSizeCode(std::uint32_t kbit);
std::uint8_t RomSizeCode(std::uint32_t mbit);

// The leading decimal number of a size text ("16 KiloBits" 16, "<none>" 0).
std::uint32_t LeadingNumber(std::string_view text);

// The mode byte of one entry from its "ROM Configuration" choice and its Save RAM and ROM sizes.
std::uint8_t RomModeByte(std::string_view romConfiguration, std::uint32_t sramKbit,
                         std::uint32_t romMbit);

struct GamesListRecord
{
    std::array<std::uint8_t, kGameTitleBytes> title{}; // ISO-8859-1, zero padded
    std::uint8_t romMode = 0;
    std::uint8_t firstBank = 0; // first 32 KiB bank of the game in flash
    std::uint8_t sramSlot = 0;  // Save RAM offset / 2 KiB, low 4 bits
    std::uint8_t pages = 0;     // 64 KiB pages used, low 8 bits
    std::uint16_t resetVector = 0;

    // The title up to its first zero byte (all 22 bytes when there is none).
    std::string_view TitleText() const;

    // Writes bytes 0..27 of the record; bytes 28..47 are left as they are.
    void WriteTo(std::span<std::uint8_t, kGamesListRecordSize> record) const;
    static GamesListRecord ReadFrom(std::span<const std::uint8_t, kGamesListRecordSize> record);
};

// The games of a list area, from the count byte on: nullopt when the count is above maxGames
// (erased flash reads 0xFF) or the area is shorter than the count's records. The builder writes
// at most 25; the menu program and a reader of the flash take up to 128.
std::optional<std::vector<GamesListRecord>>
ParseGamesList(std::span<const std::uint8_t> area, std::size_t maxGames = kGamesListMaxGames);

} // namespace tavrin::content
