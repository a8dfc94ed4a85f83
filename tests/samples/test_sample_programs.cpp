// SPDX-License-Identifier: GPL-3.0-or-later
// The sample games run on the test console: what they show, and the boot counter that the
// Save RAM samples keep across starts.
#include "menu_image.h"
#include "snes_console.h"
#include "support/file_bytes.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using namespace tavrin::snes_test;

constexpr std::uint32_t kTilemapBytes = 0x1000 * 2; // the samples' tilemap: word $1000
constexpr std::uint16_t kPadA = 0x0080;

struct Sample
{
    const char* file;
    CartridgeMap map;
    std::size_t sramBytes;
    const char* title;
    const char* mapText;
};

constexpr Sample kLoRom = {"lorom-sample.smc", CartridgeMap::LoRom, 2048, "TAVRIN LOROM SAMPLE",
                           "LOROM, 32 KIB BANKS"};
constexpr Sample kHiRom = {"hirom-sample.smc", CartridgeMap::HiRom, 8192, "TAVRIN HIROM SAMPLE",
                           "HIROM, 64 KIB BANKS"};
constexpr Sample kPlain = {"plain-sample.smc", CartridgeMap::LoRom, 0, "TAVRIN PLAIN SAMPLE",
                           "LOROM, 32 KIB BANKS"};

std::vector<std::uint8_t> ReadSample(const char* name)
{
    return tavrin::testing::ReadFileBytes(std::filesystem::path(TAVRIN_BINARY_DIR) / "samples" /
                                          name);
}

// A text row as the sample wrote it to the tilemap, from column `col`.
std::string TilemapText(const SnesConsole& console, int row, int col)
{
    std::string text;
    for (int c = col; c < 32; ++c)
    {
        const std::uint8_t ch = console.bus.vram[kTilemapBytes + (row * 32 + c) * 2];
        if (ch == 0)
            break;
        text.push_back(static_cast<char>(ch));
    }
    return text;
}

// Starts the sample with the given Save RAM contents and runs it to its idle loop.
struct Boot
{
    Boot(const Sample& sample, std::vector<std::uint8_t> saveRam)
        : console(ReadSample(sample.file), sample.map, sample.sramBytes)
    {
        if (!saveRam.empty())
            console.bus.sram = std::move(saveRam);
        idle = console.RunUntilWait();
    }
    SnesConsole console;
    bool idle = false;
};

TEST(SamplePrograms, ShowTitleAndMap)
{
    for (const Sample& sample : {kLoRom, kHiRom, kPlain})
    {
        SCOPED_TRACE(sample.file);
        Boot boot(sample, {});
        ASSERT_TRUE(boot.idle) << boot.console.stopReason;
        EXPECT_EQ(TilemapText(boot.console, 4, 2), sample.title);
        EXPECT_EQ(TilemapText(boot.console, 6, 2), sample.mapText);
        // Entered in emulation mode, as the menu leaves it; the game switched to native mode.
        EXPECT_FALSE(boot.console.cpu.r.e);
        EXPECT_TRUE(boot.console.bus.faults.empty()) << boot.console.bus.faults.front();
    }
    Boot plain(kPlain, {});
    EXPECT_EQ(TilemapText(plain.console, 8, 2), "NO SAVE RAM");
}

TEST(SamplePrograms, BootCounterLivesInSaveRam)
{
    for (const Sample& sample : {kLoRom, kHiRom})
    {
        SCOPED_TRACE(sample.file);
        // Battery RAM that never held the counter (here all 0xFF) starts it afresh.
        Boot first(sample, std::vector<std::uint8_t>(sample.sramBytes, 0xFF));
        ASSERT_TRUE(first.idle) << first.console.stopReason;
        const auto& saved = first.console.bus.sram;
        EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "TVRN");
        EXPECT_EQ(saved[4] | saved[5] << 8, 1);
        EXPECT_EQ(TilemapText(first.console, 8, 2), "BOOT COUNT:");
        EXPECT_EQ(TilemapText(first.console, 8, 14), "00001");

        Boot second(sample, saved);
        ASSERT_TRUE(second.idle) << second.console.stopReason;
        EXPECT_EQ(TilemapText(second.console, 8, 14), "00002");
        EXPECT_TRUE(second.console.bus.faults.empty()) << second.console.bus.faults.front();
    }
}

TEST(SamplePrograms, HoldingAButtonBlanksTheBackdrop)
{
    Boot boot(kHiRom, {});
    ASSERT_TRUE(boot.idle) << boot.console.stopReason;
    const auto& cgram = boot.console.bus.cgram;
    const int backdrop = cgram[0] | cgram[1] << 8;
    EXPECT_NE(backdrop, 0);
    ASSERT_TRUE(boot.console.Frame(kPadA)) << boot.console.stopReason;
    EXPECT_EQ(cgram[0] | cgram[1] << 8, 0);
    ASSERT_TRUE(boot.console.Frame(0)) << boot.console.stopReason;
    EXPECT_EQ(cgram[0] | cgram[1] << 8, backdrop);
}

// Flash content as the content builder lays out the menu's shipped list: the menu in page 0,
// the three samples from pages 1, 5 and 13.
std::vector<std::uint8_t> ShippedContent()
{
    const auto menu = tavrin::menu::MenuImage();
    std::vector<std::uint8_t> flash(menu.begin(), menu.end());
    for (const char* name : {"lorom-sample.smc", "hirom-sample.smc", "plain-sample.smc"})
    {
        const auto game = ReadSample(name);
        flash.insert(flash.end(), game.begin(), game.end());
        flash.resize((flash.size() + 0xFFFF) & ~std::size_t{0xFFFF}, 0xFF);
    }
    return flash;
}

TEST(SamplePrograms, MenuStartsEachShippedGame)
{
    constexpr std::uint16_t kDown = 0x0400;
    constexpr std::uint16_t kStart = 0x1000;
    const auto flash = ShippedContent();
    ASSERT_EQ(flash.size(), 0xD0000u + 0x100000u);
    int index = 0;
    for (const Sample& sample : {kLoRom, kHiRom, kPlain})
    {
        SCOPED_TRACE(sample.file);
        SnesConsole console({flash.begin(), flash.begin() + 0x10000}, CartridgeMap::HiRom, 0, true);
        console.bus.flash = flash;
        ASSERT_TRUE(console.RunUntilWait()) << console.stopReason;
        for (int i = 0; i < index; ++i)
        {
            ASSERT_TRUE(console.Frame(kDown));
            ASSERT_TRUE(console.Frame(0));
        }
        // START: the menu launches, the game boots and settles in its idle loop.
        ASSERT_TRUE(console.StartVblank(kStart));
        ASSERT_TRUE(console.RunUntilWait()) << console.stopReason;
        EXPECT_EQ(TilemapText(console, 4, 2), sample.title);
        EXPECT_EQ(TilemapText(console, 6, 2), sample.mapText);
        EXPECT_EQ(console.bus.sram.size(), sample.sramBytes);
        if (sample.sramBytes != 0)
        {
            EXPECT_EQ(TilemapText(console, 8, 14), "00001");
        }
        EXPECT_TRUE(console.bus.faults.empty()) << console.bus.faults.front();
        ++index;
    }
}

} // namespace
