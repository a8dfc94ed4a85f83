// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_link.h"
#include "device/flash_chips.h"

#include <gtest/gtest.h>
#include <string>

namespace tavrin::device
{
namespace
{

// Every row of the chip table: the layout is named Block00.., contiguous from 0, 8 small and
// 63 large sectors, and ends at 4 MiB.
TEST(FlashChips, EveryLayoutCoversFourMiBWithoutGaps)
{
    std::size_t rows = 0;
    for (const FlashChip& chip : kFlashChips)
    {
        // An id of 0 marks the closing row. It describes no chip, so its sectors are not checked.
        if (chip.chipId == 0)
            break;
        ++rows;
        SCOPED_TRACE(chip.name);
        ASSERT_EQ(chip.sectorCount, kSectorsPerChip);
        // The end of the previous sector. Comparing it with each start catches both gaps and
        // overlaps.
        std::uint32_t next = 0;
        std::uint32_t total = 0;
        std::size_t small = 0;
        for (std::size_t i = 0; i < chip.sectorCount; ++i)
        {
            const FlashSector& s = chip.sectors[i];
            // Builds the number with two digits, so 7 gives Block07 and 63 gives Block63.
            const std::string expected = "Block" + std::to_string(i / 10) + std::to_string(i % 10);
            EXPECT_STREQ(s.name, expected.c_str());
            EXPECT_EQ(s.start, next) << s.name;
            EXPECT_TRUE(s.size == kSmallSectorBytes || s.size == kLargeSectorBytes) << s.name;
            small += s.size == kSmallSectorBytes;
            next = s.start + s.size;
            total += s.size;
        }
        // 8 sectors of 0x2000 make 0x10000, and 63 of 0x10000 make 0x3F0000, together 0x400000 or
        // 4 MiB.
        EXPECT_EQ(total, kChipSizeBytes);
        EXPECT_EQ(ChipEnd(chip), kChipSizeBytes);
        EXPECT_EQ(small, kSmallSectorCount);
    }
    // Guards the loop itself: a table with its closing row too early would otherwise pass with too
    // few rows checked.
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(kFlashChips.back().chipId, 0);
    EXPECT_STREQ(kFlashChips.back().name, "<none>");
}

TEST(FlashChips, ChipNames)
{
    // Both 0 and an id that is not in the table give the closing row's name.
    const std::pair<std::uint16_t, std::string> cases[] = {
        {0x205E, "M29DW323DT"}, {0x205F, "M29DW323DB"}, {0, "<none>"}, {0x1234, "<none>"}};
    for (const auto& [id, name] : cases)
        EXPECT_EQ(CDeviceLink::GetChipName(id), name) << std::hex << id;
}

TEST(FlashChips, SectorMapRowsAtTheSmallSectorBoundaries)
{
    SectorMap map{};
    ASSERT_TRUE(CDeviceLink::GetSectorMap(map, 0x205F));
    ASSERT_EQ(map.sectorCount, 71);
    EXPECT_STREQ(map.sectors[0].name, "Block00");
    EXPECT_EQ(map.sectors[0].start, 0u);
    EXPECT_EQ(map.sectors[0].size, 0x2000u);
    // Here the small sectors come first: 7 * 0x2000 = 0xE000, and the eighth ends at 0x10000,
    // where the large ones begin.
    EXPECT_EQ(map.sectors[7].start, 0xE000u);
    EXPECT_STREQ(map.sectors[8].name, "Block08");
    EXPECT_EQ(map.sectors[8].start, 0x10000u);
    EXPECT_EQ(map.sectors[8].size, 0x10000u);
    EXPECT_EQ(map.sectors[70].start, 0x3F0000u);

    // The same map is filled again, now with the small sectors last. The 63 large ones end at 63 *
    // 0x10000 = 0x3F0000, and the last small one starts at 0x3F0000 + 7 * 0x2000 = 0x3FE000.
    ASSERT_TRUE(CDeviceLink::GetSectorMap(map, 0x205E));
    EXPECT_EQ(map.sectors[62].start, 0x3E0000u);
    EXPECT_EQ(map.sectors[62].size, 0x10000u);
    EXPECT_STREQ(map.sectors[63].name, "Block63");
    EXPECT_EQ(map.sectors[63].start, 0x3F0000u);
    EXPECT_EQ(map.sectors[63].size, 0x2000u);
    EXPECT_EQ(map.sectors[70].start, 0x3FE000u);
}

TEST(FlashChips, UnknownChipLeavesTheMapUntouched)
{
    const FlashSector marker{};
    for (std::uint16_t id : {std::uint16_t{0}, std::uint16_t{0x1234}})
    {
        // A count and an address that no lookup would produce, so any write by the failing call
        // shows.
        SectorMap map{7, &marker};
        EXPECT_FALSE(CDeviceLink::GetSectorMap(map, id));
        EXPECT_EQ(map.sectorCount, 7);
        EXPECT_EQ(map.sectors, &marker);
    }
}

} // namespace
} // namespace tavrin::device
