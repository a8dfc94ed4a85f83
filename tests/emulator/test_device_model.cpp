// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator/device_model.h"
#include "emulator/emulator.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace tavrin::emu
{
namespace
{

using namespace std::chrono_literals;

// Exercises CDeviceModel directly, with no bus and no host link in between. Tests build a model
// from two chip configurations and a starting DeviceState, change it through flash, erase or save
// RAM calls, and read the result back through Read, ReadSram or State(). Time is passed in as an
// argument, so erase timing is checked by naming moments instead of sleeping. Chip 0 starts at
// flash address 0 and chip 1 at 0x400000.
std::array<ChipConfig, kChipCount> TopAndBottom()
{
    return {ChipConfig{0x205E, TopBootLayout()}, ChipConfig{0x205F, BottomBootLayout()}};
}

std::vector<std::uint8_t> Read(const CDeviceModel& m, std::uint32_t address, std::size_t size)
{
    std::vector<std::uint8_t> out(size);
    m.ReadFlash(address, out);
    return out;
}

// A write ANDs into what is stored: 0xF0 & 0x3C = 0x30, 0x0F & 0xFF = 0x0F, 0xAA & 0x55 = 0x00.
TEST(EmulatorModel, WriteOnlyClearsBits)
{
    CDeviceModel m(DefaultChips(), DeviceState{});
    const std::vector<std::uint8_t> first{0xF0, 0x0F, 0xAA};
    const std::vector<std::uint8_t> second{0x3C, 0xFF, 0x55};
    m.WriteFlash(0x1000, first);
    m.WriteFlash(0x1000, second);
    EXPECT_EQ(Read(m, 0x1000, 3), (std::vector<std::uint8_t>{0x30, 0x0F, 0x00}));
}

// Erasing an address anywhere in a sector clears exactly that sector of that chip's layout.
TEST(EmulatorModel, EraseClearsExactlyTheSectorOfTheAddressedChip)
{
    struct Case
    {
        const char* what;
        std::uint32_t address; // inside the sector
        std::uint32_t start;   // flash address of the sector
        std::uint32_t size;
    };
    // The top layout has 63 large sectors and then small ones, so sector 63 starts at 63 * 0x10000
    // = 0x3F0000. The bottom layout has eight small ones first, so sector 8 starts at 0x10000
    // within its chip.
    const Case cases[] = {
        {"chip 0 (top layout), large sector 0", 0x1234, 0x000000, 0x10000},
        {"chip 0 (top layout), small sector 63", 0x3F0100, 0x3F0000, 0x2000},
        {"chip 0 (top layout), last small sector", 0x3FFFFF, 0x3FE000, 0x2000},
        {"chip 1 (bottom layout), small sector 0", 0x400010, 0x400000, 0x2000},
        {"chip 1 (bottom layout), small sector 7", 0x40E000, 0x40E000, 0x2000},
        {"chip 1 (bottom layout), large sector 8", 0x41FFFF, 0x410000, 0x10000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starting from zeros makes each 0xFF found later the work of this one erase.
        DeviceState zeroed;
        std::fill(zeroed.flash.begin(), zeroed.flash.end(), 0x00);
        CDeviceModel m(TopAndBottom(), zeroed);
        const auto now = Clock::now();
        // With a duration of zero the erase is complete at once, without a call to Advance.
        ASSERT_TRUE(m.StartErase(c.address, now, 0s, false));
        EXPECT_FALSE(m.IsBusy(now));
        const auto& flash = m.State().flash;
        EXPECT_TRUE(std::all_of(flash.begin() + c.start, flash.begin() + c.start + c.size,
                                [](std::uint8_t b) { return b == 0xFF; }));
        // The range check alone would miss an erase that ran too far; an equal total count rules
        // that out.
        EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), static_cast<long>(c.size));
    }
}

TEST(EmulatorModel, EraseTakesItsTimeAndDataStaysUntilItEnds)
{
    DeviceState zeroed;
    std::fill(zeroed.flash.begin(), zeroed.flash.end(), 0x00);
    CDeviceModel m(DefaultChips(), zeroed);
    const auto t0 = Clock::now();
    ASSERT_TRUE(m.StartErase(0x20000, t0, 800ms, false));
    EXPECT_TRUE(m.IsBusy(t0 + 799ms));
    // The refused request must also leave no trace, which the last check on 0x40000 confirms.
    EXPECT_FALSE(m.StartErase(0x40000, t0 + 1ms, 800ms, false)) << "one erase at a time";
    EXPECT_EQ(Read(m, 0x20000, 1)[0], 0x00);
    EXPECT_FALSE(m.Advance(t0 + 799ms));
    // The data changes in Advance, which returns true on the call that finishes the erase.
    EXPECT_TRUE(m.Advance(t0 + 800ms));
    EXPECT_FALSE(m.IsBusy(t0 + 800ms));
    EXPECT_EQ(Read(m, 0x20000, 1)[0], 0xFF);
    EXPECT_EQ(Read(m, 0x40000, 1)[0], 0x00);
}

TEST(EmulatorModel, EraseThatNeverCompletesStaysBusyAndKeepsTheData)
{
    DeviceState zeroed;
    std::fill(zeroed.flash.begin(), zeroed.flash.end(), 0x00);
    CDeviceModel m(DefaultChips(), zeroed);
    const auto t0 = Clock::now();
    // The last argument outweighs the zero duration, which would otherwise finish the erase
    // immediately.
    ASSERT_TRUE(m.StartErase(0, t0, 0s, true));
    EXPECT_TRUE(m.IsBusy(t0 + 1h));
    EXPECT_FALSE(m.Advance(t0 + 1h));
    EXPECT_EQ(Read(m, 0, 1)[0], 0x00);
}

TEST(EmulatorModel, AbsentChipAnswersZeroReadsErasedAndTakesNothing)
{
    CDeviceModel m({ChipConfig{0x205F, BottomBootLayout()}, ChipConfig{}}, DeviceState{});
    EXPECT_EQ(m.GetChipId(0x00), 0x205F);
    EXPECT_EQ(m.GetChipId(0x40), 0);
    EXPECT_EQ(m.GetChipId(0x20), 0) << "only a chip's first address byte selects it";
    const std::vector<std::uint8_t> zeros(4, 0x00);
    // Chip 0 ends at 0x3FFFFF, so one write crosses the boundary.
    m.WriteFlash(0x3FFFFE, zeros); // two bytes on chip 0, two on the absent chip
    EXPECT_EQ(Read(m, 0x3FFFFE, 4), (std::vector<std::uint8_t>{0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_FALSE(m.StartErase(0x400000, Clock::now(), 0s, false));
}

TEST(EmulatorModel, SaveRamWindowsMapSixteenPagesOfTwoKiB)
{
    struct Case
    {
        std::uint32_t address;
        std::optional<std::uint32_t> offset;
    };
    // Windows lie at 0x6000 to 0x7FFF of banks 0x20 to 0x23: 0x237800 is 3 * 0x2000 + 0x1800 =
    // 0x7800.
    const Case cases[] = {
        {0x206000, 0x0000},       {0x206800, 0x0800},       {0x207FFF, 0x1FFF},
        {0x216000, 0x2000},       {0x226000, 0x4000},       {0x237800, 0x7800},
        {0x237FFF, 0x7FFF},       {0x205FFF, std::nullopt}, {0x208000, std::nullopt},
        {0x238000, std::nullopt}, {0x006000, std::nullopt}, {0x246000, std::nullopt},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(SramOffset(c.address), c.offset) << std::hex << c.address;
    }

    CDeviceModel m(DefaultChips(), DeviceState{});
    const std::vector<std::uint8_t> marker{0xA5};
    EXPECT_TRUE(m.WriteSram(0x216000, marker));
    std::vector<std::uint8_t> out(1);
    EXPECT_TRUE(m.ReadSram(0x206000, out));
    EXPECT_EQ(out[0], 0x00) << "windows do not alias";
    EXPECT_TRUE(m.ReadSram(0x216000, out));
    EXPECT_EQ(out[0], 0xA5);
    // A read running past a window's end gives 0xFF for the bytes outside it.
    std::vector<std::uint8_t> across(2);
    EXPECT_FALSE(m.ReadSram(0x207FFF, across));
    EXPECT_EQ(across[1], 0xFF);
}

} // namespace
} // namespace tavrin::emu
