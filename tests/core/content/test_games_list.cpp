// SPDX-License-Identifier: GPL-3.0-or-later
// The games-list record format, the ROM mode byte and the title code page.
#include "content/games_list.h"
#include "content/latin1.h"

#include <gtest/gtest.h>

namespace tavrin::content
{
namespace
{

// Checks the content code against fixed bytes: the mode byte worked out from a ROM's configuration
// text and sizes, the game record and the counted list that holds such records, and the conversion
// between Latin-1 and UTF-8. The record test writes and reads back, so both directions must agree
// on one layout, while the list test sets raw bytes and parses them. The tests share no state.
TEST(RomModeByte, FromTheConfigurationAndTheSizes)
{
    struct Case
    {
        const char* config;
        std::uint32_t sramKbit;
        std::uint32_t romMbit;
        std::uint8_t mode;
    };
    // The byte is a sum of parts: 0x08 is in every row, LoROM adds 0x40, a ROM of 8, 16 or 32 Mbit
    // adds 0x10, 0x20 or 0x30, and save RAM of 16 to 256 Kbit adds 1 to 5. LoROM with 64 Kbit and
    // 16 Mbit gives 0x40 + 0x20 + 0x08 + 3 = 0x6B.
    const Case cases[] = {
        {"HiROM (64kb banks)", 16, 32, 0x39},
        {"LoROM (32kb banks)", 64, 16, 0x6B},
        {"LoROM (32kb banks)", 0, 8, 0x58},
        {"LoROM (32kb banks)", 0, 4, 0x48},    // no ROM size code
        {"HiROM (64kb banks)", 512, 48, 0x08}, // sizes without codes
        {"HiROM (64kb banks)", 32, 0, 0x0A},
        {"HiROM (64kb banks)", 128, 2, 0x0C},
        {"LoROM (32kb banks)", 256, 32, 0x7D},
        {"", 0, 0, 0x08},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RomModeByte(c.config, c.sramKbit, c.romMbit), c.mode)
            << c.config << " / " << c.sramKbit << " / " << c.romMbit;
}

TEST(GamesListRecord, WritesItsBytesAndReadsThemBack)
{
    GamesListRecord r;
    const std::string title = "TWENTY-TWO CHARACTERS!"; // fills the field, no terminator
    std::copy(title.begin(), title.end(), r.title.begin());
    r.romMode = 0x39;
    r.firstBank = 0x82;
    r.sramSlot = 0x05;
    r.pages = 0x20;
    r.resetVector = 0x93A2;

    std::array<std::uint8_t, kGamesListRecordSize> bytes;
    // A fill value other than 0 shows which bytes WriteTo leaves alone; the loop below expects it
    // from kRecordWrittenBytes on.
    bytes.fill(0x5A);
    r.WriteTo(bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 22), title);
    EXPECT_EQ(bytes[22], 0x39);
    EXPECT_EQ(bytes[23], 0x82);
    EXPECT_EQ(bytes[24], 0x05);
    EXPECT_EQ(bytes[25], 0x20);
    EXPECT_EQ(bytes[26], 0xA2);
    EXPECT_EQ(bytes[27], 0x93);
    for (std::size_t i = kRecordWrittenBytes; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], 0x5A) << i;

    const GamesListRecord back = GamesListRecord::ReadFrom(bytes);
    EXPECT_EQ(back.TitleText(), title);
    EXPECT_EQ(back.romMode, r.romMode);
    EXPECT_EQ(back.firstBank, r.firstBank);
    EXPECT_EQ(back.sramSlot, r.sramSlot);
    EXPECT_EQ(back.pages, r.pages);
    EXPECT_EQ(back.resetVector, r.resetVector);
}

TEST(GamesListRecord, ListCountsAndErasedFlash)
{
    std::vector<std::uint8_t> area(kGamesListBytes, 0);
    // Byte 0 holds the count, and record i starts at 1 + i * kGamesListRecordSize.
    area[0] = 2;
    area[1] = 'A';
    area[1 + kGamesListRecordSize] = 'B';
    const auto games = ParseGamesList(area);
    ASSERT_TRUE(games);
    ASSERT_EQ(games->size(), 2u);
    EXPECT_EQ((*games)[0].TitleText(), "A");
    EXPECT_EQ((*games)[1].TitleText(), "B");

    area[0] = 0xFF; // erased flash
    EXPECT_FALSE(ParseGamesList(area));
    area[0] = 25;
    EXPECT_TRUE(ParseGamesList(area));
    // With a count of 25 the full area is just large enough, so one byte less cuts the last
    // record.
    EXPECT_FALSE(ParseGamesList(std::span(area).first(kGamesListBytes - 1)));

    // An area need hold only the records its count names; a reader of the flash allows more
    // records than the builder writes.
    area[0] = 2;
    EXPECT_EQ(ParseGamesList(std::span(area).first(1 + 2 * kGamesListRecordSize))->size(), 2u);
    EXPECT_FALSE(ParseGamesList(std::span(area).first(2 * kGamesListRecordSize)));
    std::vector<std::uint8_t> wide(1 + 128 * kGamesListRecordSize, 0);
    wide[0] = 128;
    // The bytes for 128 records are present, but the default limit is lower; only the second
    // argument lets them through.
    EXPECT_FALSE(ParseGamesList(wide));
    EXPECT_EQ(ParseGamesList(wide, 128)->size(), 128u);
    wide[0] = 129;
    EXPECT_FALSE(ParseGamesList(wide, 128));
}

TEST(Latin1, BothWays)
{
    EXPECT_EQ(Latin1ToUtf8("Caf\xE9 \xFF"), "Caf\xC3\xA9 \xC3\xBF");
    EXPECT_EQ(Utf8ToLatin1("Caf\xC3\xA9 \xC3\xBF"), "Caf\xE9 \xFF");
    EXPECT_EQ(Utf8ToLatin1("\xE2\x82\xAC 5"), "? 5"); // outside ISO-8859-1
    EXPECT_EQ(Utf8ToLatin1("a\xC3"), "a?");           // cut short
    // Each of the three bad bytes gives its own question mark, whereas the complete three-byte
    // character above gives just one.
    EXPECT_EQ(Utf8ToLatin1("\x80\xC0\xAF"), "???");   // not UTF-8
}

} // namespace
} // namespace tavrin::content
