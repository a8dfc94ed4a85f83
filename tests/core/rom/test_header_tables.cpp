// SPDX-License-Identifier: GPL-3.0-or-later
#include "rom/header_tables.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace tavrin::rom
{
namespace
{

// Checks the tables that turn header bytes into texts, and the lookup that returns a row, its text
// and a miss flag. A shared list pairs each table with its expected size and fallback row; one
// test walks it to check how the rows are laid out, another tries all 256 byte values as keys. The
// remaining tests pin chosen codes to their texts, show that speed and map keys hit, and check the
// step from SRAM code to kilobits.
struct TableCase
{
    const char* name;
    HeaderTable table;
    // Counts the end row too, so a table of 15 rows has 14 that a key can hit.
    std::size_t rows;
    // The row whose text stands in on a miss. It need not read like an error: ROM type 0x06 misses
    // and shows the text of code 0xF6.
    std::uint8_t fallbackRow;
};

// The two ROM size tables share one fallback row, so its index has to fit the shorter of them,
// with 8 rows.
const TableCase kTables[] = {
    {"country", kCountryTable, 15, kCountryFallbackRow},
    {"map", kMapTable, 3, kMapFallbackRow},
    {"speed", kSpeedTable, 5, kSpeedFallbackRow},
    {"SRAM size", kSramSizeTable, 9, kSramSizeFallbackRow},
    {"ROM size (Quorvel)", kRomSizeTableQuorvel, 14, kRomSizeFallbackRow},
    {"ROM size (Tessalo)", kRomSizeTableTessalo, 8, kRomSizeFallbackRow},
    {"ROM type", kRomTypeTable, 11, kRomTypeFallbackRow},
    {"licensee", kLicenseeTable, 156, kLicenseeFallbackRow},
};

TEST(HeaderTables, EveryRowKeepsTheTableInvariants)
{
    for (const auto& t : kTables)
    {
        SCOPED_TRACE(t.name);
        // A wrong size ends the whole test here, before rows are read by index.
        ASSERT_EQ(t.table.size(), t.rows);
        ASSERT_LE(t.table.size(), kMaxTableRows);
        EXPECT_EQ(t.table[0].code, 0) << "row 0 must decode code 0";
        EXPECT_EQ(t.table.back().code, 0) << "the last row must be the end row";
        EXPECT_LT(t.fallbackRow, t.table.size());
        for (std::size_t i = 0; i < t.table.size(); ++i)
        {
            SCOPED_TRACE("row " + std::to_string(i));
            const auto& row = t.table[i];
            // The search is bounded by the array, and a text without a NUL ends the test, because
            // strlen below would run past such a text.
            const void* nul = std::memchr(row.text, '\0', sizeof(row.text));
            ASSERT_NE(nul, nullptr) << "text must be NUL-terminated";
            for (std::size_t k = std::strlen(row.text); k < sizeof(row.text); ++k)
                EXPECT_EQ(row.text[k], '\0') << "text must be NUL-padded";
            // Row 0 and the end row both carry code 0, so they are left out of the rising order.
            // Strictly rising codes also rule out duplicates, which would leave a row that no key
            // could reach.
            if (i > 0 && i + 1 < t.table.size())
            {
                EXPECT_NE(row.code, 0) << "only row 0 and the end row carry code 0";
                EXPECT_GT(row.code, t.table[i - 1].code) << "codes must rise";
            }
            // Each row is the answer for its own code; the end row is never matched.
            const auto hit = LookupHeaderField(t.table, row.code, t.fallbackRow);
            // The end row repeats code 0, so looking up its code has to stop at row 0 and can't
            // return the end row itself.
            if (i + 1 < t.table.size())
            {
                EXPECT_FALSE(hit.miss);
                EXPECT_EQ(hit.nRow, i);
                EXPECT_STREQ(hit.text, row.text);
            }
            else
            {
                EXPECT_EQ(hit.nRow, 0) << "code 0 of the end row finds row 0";
            }
        }
    }
}

TEST(HeaderTables, EveryKeyEitherHitsItsRowOrFallsBack)
{
    for (const auto& t : kTables)
    {
        SCOPED_TRACE(t.name);
        // An int counter is needed: a std::uint8_t would wrap from 255 to 0 and the loop would not
        // end.
        for (int key = 0; key < 256; ++key)
        {
            const auto r =
                LookupHeaderField(t.table, static_cast<std::uint8_t>(key), t.fallbackRow);
            if (r.miss)
            {
                EXPECT_EQ(r.nRow, t.fallbackRow);
                EXPECT_STREQ(r.text, t.table[t.fallbackRow].text);
            }
            else
            {
                EXPECT_EQ(t.table[r.nRow].code, key);
                // A hit must lie before the end row, so key 0 has to resolve to row 0.
                EXPECT_LT(r.nRow + 1u, t.table.size());
            }
        }
    }
}

TEST(HeaderTables, NamedHitsAndMisses)
{
    struct Case
    {
        const char* what;
        HeaderTable table;
        std::uint8_t key;
        std::uint8_t fallbackRow;
        const char* text;
        bool miss;
    };
    // Text and miss flag are compared separately because a hit and a miss can show the same text.
    // Quorvel ROM size 0 hits a row reading "Invalid rom size", while size 7 misses and falls back
    // to the same words; only the miss costs a point when a header is scored.
    const Case cases[] = {
        {"country 0x0E", kCountryTable, 0x0E, kCountryFallbackRow, "Unknown country", true},
        {"country 0xFF", kCountryTable, 0xFF, kCountryFallbackRow, "Unknown country", true},
        {"country 0x0D", kCountryTable, 0x0D, kCountryFallbackRow, "Korea,PAL", false},
        {"SRAM 8", kSramSizeTable, 0x08, kSramSizeFallbackRow, "(none)", true},
        {"SRAM 7", kSramSizeTable, 0x07, kSramSizeFallbackRow, "1024 KiloBits", false},
        {"Quorvel ROM size 7", kRomSizeTableQuorvel, 7, kRomSizeFallbackRow, "Invalid rom size",
         true},
        {"Tessalo ROM size 7", kRomSizeTableTessalo, 7, kRomSizeFallbackRow, "Invalid rom size",
         true},
        {"Quorvel ROM size 0", kRomSizeTableQuorvel, 0, kRomSizeFallbackRow, "Invalid rom size",
         false},
        {"Quorvel ROM size 1", kRomSizeTableQuorvel, 1, kRomSizeFallbackRow, "16 KiloBits", false},
        {"Quorvel ROM size 6", kRomSizeTableQuorvel, 6, kRomSizeFallbackRow, "512 KiloBits", false},
        {"Tessalo ROM size 1", kRomSizeTableTessalo, 1, kRomSizeFallbackRow, "Invalid rom size",
         true},
        {"Tessalo ROM size 6", kRomSizeTableTessalo, 6, kRomSizeFallbackRow, "Invalid rom size",
         true},
        {"Tessalo ROM size 0x0D", kRomSizeTableTessalo, 0x0D, kRomSizeFallbackRow, "48 MegaBits",
         false},
        {"ROM size 0x0E", kRomSizeTableQuorvel, 0x0E, kRomSizeFallbackRow, "Invalid rom size",
         true},
        {"ROM type 0x06", kRomTypeTable, 0x06, kRomTypeFallbackRow, "ROM and DSP2 chip", true},
        {"ROM type 0xF6", kRomTypeTable, 0xF6, kRomTypeFallbackRow, "ROM and DSP2 chip", false},
        {"licensee 0", kLicenseeTable, 0x00, kLicenseeFallbackRow, "No valid licence", false},
        {"licensee 2", kLicenseeTable, 0x02, kLicenseeFallbackRow, "No valid licence", true},
        {"licensee 0x33", kLicenseeTable, 0x33, kLicenseeFallbackRow, "Nintendo", false},
        {"licensee 0x01", kLicenseeTable, 0x01, kLicenseeFallbackRow, "Nintendo", false},
        {"licensee 0xFF", kLicenseeTable, 0xFF, kLicenseeFallbackRow, "Hudson Soft", false},
        {"speed 0b01", kSpeedTable, 0x01, kSpeedFallbackRow, "Unknown", false},
        {"speed 0b10", kSpeedTable, 0x02, kSpeedFallbackRow, "FastROM (150ns)", false},
        {"map 1", kMapTable, 0x01, kMapFallbackRow, "HiROM (64kb banks)", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto r = LookupHeaderField(c.table, c.key, c.fallbackRow);
        EXPECT_STREQ(r.text, c.text);
        EXPECT_EQ(r.miss, c.miss);
    }
}

// Speed is a two-bit key and map a one-bit key, so these 4 and 2 values are all there are. Their
// tables hold a row for each plus the end row, 5 and 3 rows.
TEST(HeaderTables, SpeedAndMapKeysNeverMiss)
{
    for (std::uint8_t speed = 0; speed < 4; ++speed)
        EXPECT_FALSE(LookupHeaderField(kSpeedTable, speed, kSpeedFallbackRow).miss);
    for (std::uint8_t map = 0; map < 2; ++map)
        EXPECT_FALSE(LookupHeaderField(kMapTable, map, kMapFallbackRow).miss);
}

// From code 1 on, the size is 8 shifted left by the code: code 1 gives 16, code 3 gives 64 and
// code 7 gives 1024. Code 0 means no SRAM, and codes from 8 up give 0 as well instead of a larger
// shift.
TEST(HeaderTables, SramKilobitLadder)
{
    const std::uint16_t expected[] = {0, 16, 32, 64, 128, 256, 512, 1024};
    for (std::uint8_t code = 0; code < 8; ++code)
        EXPECT_EQ(SramKbitFromCode(code), expected[code]);
    for (int code = 8; code < 256; ++code)
        EXPECT_EQ(SramKbitFromCode(static_cast<std::uint8_t>(code)), 0);
}

} // namespace
} // namespace tavrin::rom
