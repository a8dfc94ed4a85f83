// SPDX-License-Identifier: GPL-3.0-or-later
// The menu program itself, run on the test console as a HiROM cartridge with the Tavrin
// cartridge registers: what it draws, how the pad moves the cursor, and how it starts a game.
#include "menu_image.h"
#include "snes_console.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using namespace tavrin::snes_test;
using tavrin::menu::kGamesListOffset;
using tavrin::menu::MenuImage;

// Work-RAM places of the menu (see menu/README.md).
constexpr std::uint32_t kScreenBuffer = 0x0800;
constexpr std::uint32_t kLaunchRam = 0x1000;
constexpr std::uint16_t kScreenMapVram = 0x1000; // word address of the tilemap
constexpr std::size_t kFontOffset = 0xA400;      // image offset of glyph 0x20
constexpr std::size_t kPaletteOffset = 0xA000;

constexpr std::uint16_t kStart = 0x1000;
constexpr std::uint16_t kUp = 0x0800;
constexpr std::uint16_t kDown = 0x0400;
constexpr std::uint16_t kA = 0x0080;

constexpr std::size_t kRecordSize = 48;

std::vector<std::uint8_t> ShippedImage()
{
    const auto image = MenuImage();
    return {image.begin(), image.end()};
}

struct Record
{
    std::string title; // up to 22 bytes are written; longer ones are cut
    std::uint8_t mode, bank, slot;
    std::uint16_t vector;
};

// Writes the count and records the way the content builder does (bytes 0-27 of each).
std::vector<std::uint8_t> ImageWithList(std::size_t count, const std::vector<Record>& records)
{
    auto image = ShippedImage();
    image[kGamesListOffset] = static_cast<std::uint8_t>(count);
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const std::size_t at = kGamesListOffset + 1 + kRecordSize * i;
        for (std::size_t c = 0; c < 22; ++c)
            image[at + c] =
                c < records[i].title.size() ? static_cast<std::uint8_t>(records[i].title[c]) : 0;
        image[at + 22] = records[i].mode;
        image[at + 23] = records[i].bank;
        image[at + 24] = records[i].slot;
        image[at + 25] = 4;
        image[at + 26] = static_cast<std::uint8_t>(records[i].vector);
        image[at + 27] = static_cast<std::uint8_t>(records[i].vector >> 8);
    }
    return image;
}

class Menu
{
public:
    explicit Menu(std::vector<std::uint8_t> image, std::uint8_t ccr = 0x0F, std::uint8_t pgr = 0,
                  std::uint8_t sre = 0)
        : console(std::move(image), CartridgeMap::HiRom, 0, true)
    {
        console.bus.cartridge.ccr = ccr;
        console.bus.cartridge.pgr = pgr;
        console.bus.cartridge.sre = sre;
        // Memory holds leftovers at power-on; the menu must clear what it uses.
        console.bus.wram.fill(0xA5);
        console.bus.vram.fill(0x5A);
        started = console.RunUntilWait();
    }

    std::string Row(int row) const { return console.ScreenRow(kScreenBuffer, row); }

    // The rows whose column 0 holds the cursor.
    std::vector<int> CursorRows() const
    {
        std::vector<int> rows;
        for (int row = 0; row < 32; ++row)
            if (console.bus.wram[kScreenBuffer + row * 64] == '>')
                rows.push_back(row);
        return rows;
    }

    SnesConsole console;
    bool started = false;
};

TEST(MenuProgram, StartUpDrawsTheTextsForAListOfThree)
{
    Menu menu(ShippedImage());
    ASSERT_TRUE(menu.started) << menu.console.stopReason;

    EXPECT_EQ(menu.Row(0), "CCR: 0x0F PGR: 0x00 SRE: 0x00 ");
    EXPECT_EQ(menu.Row(1), std::string(8, '\0') + "   GAMES LIST"); // "\t" skips to column 8
    EXPECT_EQ(menu.Row(2), ">  1. TAVRIN LOROM SAMPLE");
    EXPECT_EQ(menu.Row(3), "   2. TAVRIN HIROM SAMPLE");
    EXPECT_EQ(menu.Row(4), "   3. TAVRIN PLAIN SAMPLE");
    EXPECT_EQ(menu.Row(27), "   Press START Button to play");
    for (int row : {5, 6, 26, 28, 31})
        EXPECT_EQ(menu.Row(row), "") << "row " << row;

    // Native mode, stack at the top of low work RAM, vertical-blank interrupt with pad reading.
    const Cpu& cpu = menu.console.cpu;
    EXPECT_FALSE(cpu.r.e);
    EXPECT_EQ(cpu.r.s, 0x1FFF);
    EXPECT_EQ(menu.console.bus.Register(0x4200), 0x81);
    EXPECT_TRUE(menu.console.bus.cartridge.writes.empty());
    EXPECT_TRUE(menu.console.bus.faults.empty()) << menu.console.bus.faults.front();
}

TEST(MenuProgram, RowZeroShowsTheCartridgeRegistersInHex)
{
    Menu menu(ShippedImage(), 0xAB, 0x12, 0x03);
    ASSERT_TRUE(menu.started) << menu.console.stopReason;
    EXPECT_EQ(menu.Row(0), "CCR: 0xAB PGR: 0x12 SRE: 0x03 ");
}

TEST(MenuProgram, VerticalBlankShowsTheBufferWithTheImagesFontAndPalette)
{
    Menu menu(ShippedImage());
    ASSERT_TRUE(menu.started) << menu.console.stopReason;
    ASSERT_TRUE(menu.console.Frame(0)) << menu.console.stopReason;
    const auto& bus = menu.console.bus;
    const auto image = MenuImage();

    for (std::uint32_t i = 0; i < 0x800; ++i)
        ASSERT_EQ(bus.vram[kScreenMapVram * 2 + i], bus.wram[kScreenBuffer + i]) << "byte " << i;
    // Tile n is character n: plane 0 holds the glyph rows, plane 1 is clear.
    for (int ch : {'0', 'A', 'z', '>'})
        for (int row = 0; row < 8; ++row)
        {
            EXPECT_EQ(bus.vram[ch * 16 + row * 2], image[kFontOffset + (ch - 0x20) * 8 + row]);
            EXPECT_EQ(bus.vram[ch * 16 + row * 2 + 1], 0);
        }
    // Character codes without a glyph show blank tiles.
    for (int ch : {0x00, 0x1F, 0x80, 0xFF})
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(bus.vram[ch * 16 + i], 0) << "tile " << ch;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(bus.cgram[i], image[kPaletteOffset + i]);
    // The screen is switched on (out of forced blank, full brightness) once the texts are drawn.
    std::uint8_t inidisp = 0x80;
    for (const BusWrite& w : bus.ioWrites)
        if (w.address == 0x2100)
            inidisp = w.value;
    EXPECT_EQ(inidisp, 0x0F);
    EXPECT_TRUE(bus.faults.empty()) << bus.faults.front();
}

TEST(MenuProgram, CursorMovesOncePerPressAndStopsAtBothEnds)
{
    struct Step
    {
        std::uint16_t pad;
        int cursorRow;
    };
    const Step steps[] = {
        {kUp, 2},                                 // Up on the first game does nothing
        {0, 2},           {kDown, 3}, {kDown, 3}, // still held: no second move
        {kDown | kA, 3}, // another key going down does not repeat the held one
        {0, 3},           {kDown, 4}, {0, 4},     {kDown, 4}, // Down on the last game does nothing
        {0, 4},           {kUp, 3},   {kUp, 3},   {0, 3},
        {kUp | kDown, 2}, // both at once: Up's rule comes first
        {0, 2},
    };
    Menu menu(ShippedImage());
    ASSERT_TRUE(menu.started) << menu.console.stopReason;
    int n = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(testing::Message() << "step " << n++);
        ASSERT_TRUE(menu.console.Frame(step.pad)) << menu.console.stopReason;
        EXPECT_EQ(menu.CursorRows(), std::vector<int>{step.cursorRow});
    }
    // Moving the cursor blanks only column 0.
    EXPECT_EQ(menu.Row(3), "   2. TAVRIN HIROM SAMPLE");
    EXPECT_EQ(menu.Row(4), "   3. TAVRIN PLAIN SAMPLE");
    EXPECT_TRUE(menu.console.bus.cartridge.writes.empty());
}

TEST(MenuProgram, StartOnTheSecondGameLaunchesItsRecord)
{
    const auto image = ImageWithList(3, {{"FIRST", 0x39, 0x02, 0x00, 0x8100},
                                         {"SECOND", 0x6B, 0x82, 0x07, 0xC123},
                                         {"THIRD", 0x58, 0xC2, 0x05, 0x8300}});
    Menu menu(image, 0x0F, 0x00, 0x00);
    ASSERT_TRUE(menu.started) << menu.console.stopReason;
    ASSERT_TRUE(menu.console.Frame(kDown));
    ASSERT_TRUE(menu.console.Frame(0));
    ASSERT_EQ(menu.CursorRows(), std::vector<int>{3});

    ASSERT_TRUE(menu.console.StartVblank(kStart));
    Cpu& cpu = menu.console.cpu;
    ASSERT_TRUE(menu.console.RunUntil([&] { return cpu.Pc() == 0x00C123; }, 100000))
        << menu.console.stopReason;

    const std::vector<BusWrite> expected = {{0x346002, 0x07}, {0x346001, 0x82}, {0x246000, 0x6B}};
    EXPECT_EQ(menu.console.bus.cartridge.writes, expected);
    EXPECT_TRUE(cpu.r.e);
    EXPECT_EQ(cpu.r.pbr, 0x00);
    // Entered as a subroutine call from the launch routine in work RAM, with the stack pointer
    // set to 0 before the switch to emulation mode (which puts it at $0100).
    EXPECT_EQ(cpu.r.s, 0x01FE);
    const std::uint16_t returnAddress = static_cast<std::uint16_t>(
        menu.console.bus.wram[0x01FF] | menu.console.bus.wram[0x0100] << 8);
    EXPECT_GE(returnAddress, kLaunchRam);
    EXPECT_LT(returnAddress, kLaunchRam + 0x40);
    // No vertical-blank interrupt may cut into the launch.
    EXPECT_EQ(menu.console.bus.Register(0x4200), 0x00);
    EXPECT_TRUE(cpu.r.p & kIrqDisable);
    EXPECT_TRUE(menu.console.bus.faults.empty()) << menu.console.bus.faults.front();
}

// Titles are shown as they stand: no format sequences, at most 22 characters even when the
// field has no terminating zero.
TEST(MenuProgram, TitlesArePrintedVerbatimAndCutAtTheirField)
{
    const auto image = ImageWithList(3, {{"50% OFF \\n\\t%x %b", 0x49, 0x41, 0x42, 0x4443},
                                         {"ABCDEFGHIJKLMNOPQRSTUV", 0x49, 0x41, 0x42, 0x4443},
                                         {"", 0x49, 0x41, 0x42, 0x4443}});
    Menu menu(image);
    ASSERT_TRUE(menu.started) << menu.console.stopReason;
    EXPECT_EQ(menu.Row(2), ">  1. 50% OFF \\n\\t%x %b");
    EXPECT_EQ(menu.Row(3), "   2. ABCDEFGHIJKLMNOPQRSTUV");
    EXPECT_EQ(menu.Row(4), "   3. ");
    EXPECT_EQ(menu.Row(5), "");
}

TEST(MenuProgram, ListLengthsAtTheEdges)
{
    std::vector<Record> records;
    for (int i = 0; i < 25; ++i)
        records.push_back({"GAME " + std::to_string(i + 1), 0x08,
                           static_cast<std::uint8_t>(2 * i + 2), 0, 0x8000});

    struct Case
    {
        std::size_t count;
        int rowsShown;
    };
    // A count above 25 (never written by the builder) is shown as 25 rows, so the rows stay
    // inside the screen buffer.
    for (const Case c : {Case{1, 1}, Case{25, 25}, Case{200, 25}})
    {
        SCOPED_TRACE(testing::Message() << "count " << c.count);
        Menu menu(ImageWithList(c.count, records));
        ASSERT_TRUE(menu.started) << menu.console.stopReason;
        for (int i = 0; i < c.rowsShown; ++i)
            EXPECT_EQ(menu.Row(2 + i).substr(3),
                      std::to_string(i + 1) + ". GAME " + std::to_string(i + 1));
        if (c.rowsShown < 25)
        {
            EXPECT_EQ(menu.Row(2 + c.rowsShown), "");
        }
        EXPECT_EQ(menu.Row(27), "   Press START Button to play");

        // Down as far as it goes ends on the last row shown.
        for (int i = 0; i < 30; ++i)
        {
            ASSERT_TRUE(menu.console.Frame(kDown));
            ASSERT_TRUE(menu.console.Frame(0));
        }
        EXPECT_EQ(menu.CursorRows(), std::vector<int>{1 + c.rowsShown});
        EXPECT_TRUE(menu.console.bus.faults.empty()) << menu.console.bus.faults.front();
    }
}

// With no games there is nothing to move to or start.
TEST(MenuProgram, EmptyListIgnoresDownAndStart)
{
    Menu menu(ImageWithList(0, {}));
    ASSERT_TRUE(menu.started) << menu.console.stopReason;
    EXPECT_EQ(menu.Row(3), "");
    for (std::uint16_t pad : {kDown, std::uint16_t{0}, kStart, std::uint16_t{0}})
        ASSERT_TRUE(menu.console.Frame(pad)) << menu.console.stopReason;
    EXPECT_EQ(menu.CursorRows(), std::vector<int>{2});
    EXPECT_TRUE(menu.console.bus.cartridge.writes.empty());
    EXPECT_FALSE(menu.console.cpu.r.e);
}

} // namespace
