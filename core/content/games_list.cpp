// SPDX-License-Identifier: GPL-3.0-or-later
#include "content/games_list.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tavrin::content
{

namespace
{

// Turns sizes and a configuration text into one mode byte, and moves game records between their
// struct and a fixed byte layout. WriteTo and ReadFrom use the same offsets, so a change to one
// needs the other. ParseGamesList checks the whole area before it hands slices to ReadFrom.
template <std::size_t N>
std::uint8_t CodeOf(const std::array<SizeCode, N>& table, std::uint32_t size)
{
    for (const SizeCode& row : table)
    {
        if (row.size == size)
            return row.code;
    }
    // A size missing from the table gives 0 rather than an error, so RomModeByte then adds no bits
    // for it.
    return 0;
}

} // namespace

std::uint8_t SramSizeCode(std::uint32_t kbit)
{
    return CodeOf(kSramSizeCodes, kbit);
}

std::uint8_t RomSizeCode(std::uint32_t mbit)
{
    return CodeOf(kRomSizeCodes, mbit);
}

std::uint32_t LeadingNumber(std::string_view text)
{
    std::uint32_t value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            break;
        // Saturates: no size text has more than a few digits.
        value = value > 100000000u ? value : value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

std::uint8_t RomModeByte(std::string_view romConfiguration, std::uint32_t sramKbit,
                         std::uint32_t romMbit)
{
    std::uint8_t mode = kRomModeAlwaysSet;
    // The test is case-sensitive, and an empty text leaves the bit clear.
    if (romConfiguration.starts_with('L'))
        mode |= kRomModeLoRomBit;
    mode |= SramSizeCode(sramKbit);
    // The ROM code goes four bits up, above the SRAM code: code 2 adds 0x20.
    mode |= static_cast<std::uint8_t>(RomSizeCode(romMbit) << 4);
    return mode;
}

// The view points into this record and must not outlive it. A title with no zero byte is returned
// at full length.
std::string_view GamesListRecord::TitleText() const
{
    const auto* begin = reinterpret_cast<const char*>(title.data());
    const auto end = std::find(title.begin(), title.end(), 0);
    return {begin, static_cast<std::size_t>(end - title.begin())};
}

void GamesListRecord::WriteTo(std::span<std::uint8_t, kGamesListRecordSize> record) const
{
    std::copy(title.begin(), title.end(), record.begin() + kRecordTitleOffset);
    record[kRecordModeOffset] = romMode;
    record[kRecordBankOffset] = firstBank;
    record[kRecordSramSlotOffset] = sramSlot;
    record[kRecordPagesOffset] = pages;
    // Low byte first: 0x8123 is stored as 0x23, 0x81.
    record[kRecordResetVectorOffset] = static_cast<std::uint8_t>(resetVector & 0xFF);
    record[kRecordResetVectorOffset + 1] = static_cast<std::uint8_t>(resetVector >> 8);
}

GamesListRecord
GamesListRecord::ReadFrom(std::span<const std::uint8_t, kGamesListRecordSize> record)
{
    GamesListRecord r;
    std::copy_n(record.begin() + kRecordTitleOffset, kGameTitleBytes, r.title.begin());
    r.romMode = record[kRecordModeOffset];
    r.firstBank = record[kRecordBankOffset];
    r.sramSlot = record[kRecordSramSlotOffset];
    r.pages = record[kRecordPagesOffset];
    r.resetVector = static_cast<std::uint16_t>(record[kRecordResetVectorOffset] |
                                               record[kRecordResetVectorOffset + 1] << 8);
    return r;
}

std::optional<std::vector<GamesListRecord>> ParseGamesList(std::span<const std::uint8_t> area,
                                                           std::size_t maxGames)
{
    // Testing for empty first makes reading area[0], the game count, valid. The size test keeps
    // every slice below inside the area; bytes after the last record are ignored. A count of 0
    // yields an empty list, not nullopt.
    if (area.empty() || area[0] > maxGames || area.size() < 1 + area[0] * kGamesListRecordSize)
        return std::nullopt;
    std::vector<GamesListRecord> games;
    for (std::size_t i = 0; i < area[0]; ++i)
    {
        games.push_back(GamesListRecord::ReadFrom(
            area.subspan(1 + i * kGamesListRecordSize).first<kGamesListRecordSize>()));
    }
    return games;
}

} // namespace tavrin::content
