// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the device's content back: menu or single game, the games with Save RAM, the range a
// choice gives, and the checks on a file to write. The bytes parsed here come from the device.
#include "backups/device_games.h"
#include "backups/sram_selection.h"
#include "content/games_list.h"
#include "menu_image.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::backups
{
namespace
{

std::vector<std::uint8_t> Record(const std::string& title, std::uint8_t mode, std::uint8_t bank,
                                 std::uint8_t slot)
{
    std::vector<std::uint8_t> r(content::kGamesListRecordSize, 0xEE);
    std::fill_n(r.begin(), 22, 0);
    std::copy(title.begin(), title.end(), r.begin());
    r[22] = mode;
    r[23] = bank;
    r[24] = slot;
    return r;
}

std::vector<std::uint8_t> Area(const std::vector<std::vector<std::uint8_t>>& records)
{
    std::vector<std::uint8_t> area{static_cast<std::uint8_t>(records.size())};
    for (const auto& r : records)
        area.insert(area.end(), r.begin(), r.end());
    return area;
}

TEST(DeviceGames, ContentKindByTheMenusFirstBytes)
{
    const auto menu = menu::MenuImage();
    std::vector<std::uint8_t> first(menu.begin(), menu.begin() + 64);
    EXPECT_EQ(ContentKindOf(first), ContentKind::GameMenu);
    first[63] ^= 0x01;
    EXPECT_EQ(ContentKindOf(first), ContentKind::SingleGame);
    EXPECT_EQ(ContentKindOf(std::vector<std::uint8_t>(64, 0xFF)), ContentKind::Erased);
    first.assign(64, 0xFF);
    first[10] = 0xFE;
    EXPECT_EQ(ContentKindOf(first), ContentKind::SingleGame);
    EXPECT_EQ(ContentKindOf(std::span(menu.data(), 63)), ContentKind::None);
}

TEST(DeviceGames, MenuListOffersEveryGameWithASaveRamSizeCode)
{
    // Mode bytes with the size codes 0 to 7 (bit 3 set, LoROM for some).
    std::vector<std::vector<std::uint8_t>> records;
    for (std::uint8_t code = 0; code < 8; ++code)
        records.push_back(Record("G" + std::to_string(code),
                                 static_cast<std::uint8_t>(0x08 | (code & 1 ? 0x40 : 0) | code),
                                 static_cast<std::uint8_t>(0x10 + code), code));
    const auto games = ParseMenuGames(Area(records));
    ASSERT_TRUE(games);
    ASSERT_EQ(games->size(), 5u);
    for (std::size_t i = 0; i < games->size(); ++i)
    {
        const std::uint8_t code = static_cast<std::uint8_t>(i + 1);
        EXPECT_EQ((*games)[i].title, "G" + std::to_string(code));
        EXPECT_EQ((*games)[i].RomMode() & 7, code);
        EXPECT_EQ((*games)[i].FirstBank(), 0x10 + code);
        EXPECT_EQ((*games)[i].SramSlot(), code);
        EXPECT_EQ((*games)[i].itemValue >> 24, 0u);
    }
}

TEST(DeviceGames, MenuListBoundsAndTitles)
{
    // Counts: none, the most the page takes, one too many; an area shorter than its count.
    EXPECT_EQ(ParseMenuGames(Area({}))->size(), 0u);
    std::vector<std::uint8_t> full(1 + 128 * 48, 0);
    full[0] = 128;
    EXPECT_TRUE(ParseMenuGames(full));
    full[0] = 129;
    EXPECT_FALSE(ParseMenuGames(full));
    auto shortArea = Area({Record("A", 0x09, 0, 0), Record("B", 0x09, 0, 1)});
    shortArea.pop_back();
    EXPECT_FALSE(ParseMenuGames(shortArea));
    EXPECT_FALSE(ParseMenuGames({}));

    // A title filling all 22 bytes stops there; ISO-8859-1 bytes become UTF-8.
    auto record = Record("", 0x0B, 0, 0);
    std::fill_n(record.begin(), 22, 'X');
    const auto games = ParseMenuGames(Area({record, Record("CAF\xC9", 0x0A, 0, 4)}));
    ASSERT_TRUE(games);
    ASSERT_EQ(games->size(), 2u);
    EXPECT_EQ((*games)[0].title, std::string(22, 'X'));
    EXPECT_EQ((*games)[1].title, "CAF\xC3\x89");
}

TEST(DeviceGames, SingleGameFromItsHeader)
{
    auto header = [](const std::string& title, std::uint8_t fill = 0x20)
    {
        std::vector<std::uint8_t> h(64, 0x00);
        std::fill_n(h.begin(), 21, fill);
        std::copy(title.begin(), title.end(), h.begin());
        return h;
    };
    const auto game = ParseSingleRomGame(0x4B, header("SUPER GAME"));
    ASSERT_TRUE(game);
    EXPECT_EQ(game->title, "SUPER GAME           "); // 21 bytes, the header's blanks kept
    EXPECT_EQ(game->itemValue, 0x4Bu);
    EXPECT_EQ(game->SramSlot(), 0);

    struct Case
    {
        std::uint32_t mode;
        std::vector<std::uint8_t> header;
    } refused[] = {
        {0x4B, header("", 0x00)},                   // empty title
        {0x43, header("GAME")},                     // mode without bit 0x08
        {0x4B, header("", 0xFF)},                   // erased flash
        {0x4B, std::vector<std::uint8_t>(20, 'A')}, // shorter than a title
    };
    for (const auto& c : refused)
        EXPECT_FALSE(ParseSingleRomGame(c.mode, c.header)) << c.mode;
}

TEST(SramSelection, RangesOfTheChoices)
{
    struct Case
    {
        bool allMemory;
        std::uint32_t capacityKbit;
        std::optional<std::uint32_t> item;
        std::uint32_t dataKB, addr;
        bool fieldEnabled;
    } cases[] = {
        {true, 256, std::nullopt, 32, 0x206000, true},
        {true, 64, 0x0Bu, 8, 0x206000, true},        // the selection does not count
        {true, 512, std::nullopt, 0, 0, false},      // 64 KiB: more than the walk holds
        {true, 8, std::nullopt, 0, 0, false},        // 1 KiB: less than a page
        {true, 0, std::nullopt, 0, 0x206000, true},  // busy or no device
        {false, 256, 0x03030Bu, 8, 0x207800, true},  // code 3 in slot 3
        {false, 256, 0x0F0009u, 2, 0x237800, true},  // code 1 in the last slot
        {false, 256, 0x13000Du, 32, 0x207800, true}, // slot byte 0x13: its low 4 bits
        {false, 256, 0x08u, 0, 0x206000, true},      // codes 0, 6 and 7: no size
        {false, 256, 0x0Eu, 0, 0x206000, true},
        {false, 256, 0x0Fu, 0, 0x206000, true},
        {false, 256, std::nullopt, 0, 0, true},
    };
    for (const auto& c : cases)
    {
        const SramRange r = SelectionRange(c.allMemory, c.capacityKbit, c.item);
        EXPECT_EQ(r.dataKB, c.dataKB) << c.capacityKbit << " " << c.item.value_or(0);
        EXPECT_EQ(r.sramAddr, c.addr) << c.capacityKbit << " " << c.item.value_or(0);
        EXPECT_EQ(r.sizeFieldEnabled, c.fieldEnabled) << c.capacityKbit;
    }
}

TEST(SramSelection, FileChecksAndProposedNames)
{
    struct Case
    {
        std::uint32_t size, dataKB;
        std::optional<std::string> message;
    } cases[] = {
        {kFileSizeUnknown, 8, "Can't receive file \"a.srm\" size, or file is to large"},
        {0, 8, "File \"a.srm\" has ZERO size!"},
        {8193, 8, "File \"a.srm\" is to large"},
        {8192, 8, std::nullopt},
        {1, 8, std::nullopt}, // shorter files are padded
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckFileForWrite(c.size, c.dataKB, "a.srm"), c.message) << c.size;

    EXPECT_EQ(ProposedFileName("SUPER GAME   ", false), "SUPER GAME");
    EXPECT_EQ(ProposedFileName("SUPER GAME", true), "content");
    EXPECT_EQ(ProposedFileName("", false), "content");
    EXPECT_EQ(ProposedFileName("   ", false), "content");
    EXPECT_EQ(ProposedFileName("AC/DC ../x", false), "AC_DC .._x");
}

TEST(SramSelection, ProbeFileSize)
{
    testing::TempDir dir;
    const auto file = dir.Path() / "save.srm";
    std::ofstream(file, std::ios::binary) << std::string(3000, 'x');
    EXPECT_EQ(ProbeFileSize(file), 3000u);
    EXPECT_EQ(ProbeFileSize(dir.Path() / "missing.srm"), kFileSizeUnknown);
    EXPECT_EQ(ProbeFileSize(dir.Path()), kFileSizeUnknown);
    if (::geteuid() != 0) // root opens a read-only file for writing all the same
    {
        ::chmod(file.c_str(), 0444);
        EXPECT_EQ(ProbeFileSize(file), kFileSizeUnknown);
    }
}

} // namespace
} // namespace tavrin::backups
