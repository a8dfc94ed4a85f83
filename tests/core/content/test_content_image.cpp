// SPDX-License-Identifier: GPL-3.0-or-later
// The image builder: placement on pages, the games list, Save RAM slots, mode bytes, copier
// headers, Single ROM content and the file failures.
#include "content/content_image.h"
#include "content_test_support.h"
#include "menu_image.h"
#include "runner/recording_sink.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace tavrin::content
{
namespace
{

using test::kKiB;
using test::kMiB;
using test::RomSpec;

// 128 pages of 64 KiB, or 8 MiB, and 256 Kbit of Save RAM. The menu takes page 0 of a multi-game
// image, which leaves 127 pages for games.
constexpr DeviceCapacity kFullDevice{128, 256};

// A test fills m_plan through AddRom, runs Build, and then looks into m_image through At and
// Record. Errors and progress land in m_sink, whose last action names the reason of a failure.
class BuilderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_image.Allocate());
        // Stale bytes from an earlier build, so that every byte the builder owns is seen set.
        std::fill_n(m_image.Data(), kContentBytes, 0xAA);
    }

    // Writes the ROM's file and adds it to the plan.
    std::vector<std::uint8_t> AddRom(const RomSpec& spec)
    {
        // The seed grows with each ROM, so two ROMs differ in their pattern and in both reset
        // vectors: the first has 0x8001 at 0x7FFC and 0xC001 at 0xFFFC. Bytes copied from the
        // wrong game or a vector read from the wrong place would show.
        auto bytes = test::RomBytes(spec, ++m_seed);
        const auto path = m_dir.Write(spec.name, bytes);
        RomChoice choice = test::MakeChoice(spec, path.string());
        test::SilentMessages messages;
        EXPECT_NE(m_plan.AddRom(choice, kFullDevice, messages), AddOutcome::NoFreeSpace);
        // The image must not contain the copier header, so the caller gets the bytes as they
        // should appear there.
        if (spec.hasHeader)
            bytes.erase(bytes.begin(), bytes.begin() + 512);
        return bytes;
    }

    bool Build()
    {
        PlanSnapshot snapshot;
        // The order matters: MakeRom works from the snapshot that CollectRomItems fills, and it
        // does not run when collecting fails.
        return CollectRomItems(m_plan, snapshot, m_sink) && MakeRom(snapshot, m_image, m_sink);
    }

    // A view into the image, not a copy. The range is not checked, so offset plus size has to stay
    // within the buffer.
    std::span<const std::uint8_t> At(std::uint32_t offset, std::size_t size) const
    {
        return {m_image.Data() + offset, size};
    }

    // The list is one count byte followed by the records, hence the + 1. The index is not checked
    // against the count, so a record beyond the last game can be read too.
    GamesListRecord Record(int i) const
    {
        return GamesListRecord::ReadFrom(std::span<const std::uint8_t, kGamesListRecordSize>(
            m_image.Data() + kGamesListOffset + 1 + kGamesListRecordSize * i,
            kGamesListRecordSize));
    }

    // The form of std::equal with both ends returns false for different lengths instead of reading
    // past the shorter range.
    static bool Equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

    test::TempDir m_dir;
    ContentPlan m_plan;
    ContentImage m_image;
    runner::RecordingSink m_sink;
    std::uint32_t m_seed = 0;
};

TEST_F(BuilderTest, ThreeGamesOnTheirPages)
{
    m_plan.SetSingleRom(false);
    const auto a = AddRom({.name = "a.smc",
                           .size = 4 * kMiB,
                           .map = test::kHiRom,
                           .romSizeText = "32 MegaBits",
                           .sramText = "16 KiloBits",
                           .sramKbit = 16,
                           .title = "GAME A"});
    const auto b = AddRom({.name = "b.smc",
                           .size = 2 * kMiB,
                           .romSizeText = "16 MegaBits",
                           .sramText = "64 KiloBits",
                           .sramKbit = 64,
                           .title = "GAME B"});
    const auto c = AddRom({.name = "c.smc", .size = 1 * kMiB, .title = "GAME C"});
    ASSERT_TRUE(Build()) << m_sink.LastAction();

    // One menu page and 64 + 32 + 16 game pages make 113 pages, which is 7 MiB + 64 KiB.
    EXPECT_EQ(m_image.m_dwContentLength, 7 * kMiB + 64 * kKiB);
    EXPECT_EQ(m_image.m_byRomMode, 0x0F);
    EXPECT_EQ(m_image.Data()[kGamesListOffset], 3);
    struct Expected
    {
        std::uint32_t offset;
        const std::vector<std::uint8_t>* bytes;
        std::uint8_t bank, pages, slot, mode;
        std::uint32_t vectorAt;
        const char* title;
    };
    // Games follow each other without gaps: A fills the pages 1 to 64, so B starts at page 65, or
    // 0x410000. The first bank is twice the page (65 * 2 = 0x82). A's 16 Kbit take one 2 KiB slot
    // and B's 64 Kbit take four, so C is given slot 5. In the mode, 0x40 marks LoROM, 0x10 to 0x30
    // the ROM size and the low bits the Save RAM size: B is 0x40 + 0x20 + 0x08 + 3 = 0x6B.
    const Expected games[] = {
        {0x010000, &a, 0x02, 0x40, 0, 0x39, 0xFFFC, "GAME A"},
        {0x410000, &b, 0x82, 0x20, 1, 0x6B, 0x7FFC, "GAME B"},
        {0x610000, &c, 0xC2, 0x10, 5, 0x58, 0x7FFC, "GAME C"},
    };
    const auto menu = menu::MenuImage();
    for (int i = 0; i < 3; ++i)
    {
        const Expected& g = games[i];
        EXPECT_TRUE(Equal(At(g.offset, g.bytes->size()), *g.bytes)) << i;
        const GamesListRecord r = Record(i);
        EXPECT_EQ(r.TitleText(), g.title);
        EXPECT_EQ(r.firstBank, g.bank) << i;
        EXPECT_EQ(r.pages, g.pages) << i;
        EXPECT_EQ(r.sramSlot, g.slot) << i;
        EXPECT_EQ(r.romMode, g.mode) << i;
        // The vector is little-endian and comes from 0xFFFC for HiROM and from 0x7FFC for LoROM.
        // For A, made with seed 1, it is 0xC001.
        EXPECT_EQ(r.resetVector, (*g.bytes)[g.vectorAt] | (*g.bytes)[g.vectorAt + 1] << 8) << i;
        // Bytes 28..47 of a record are the menu image's.
        const std::size_t tail = kGamesListOffset + 1 + kGamesListRecordSize * i + 28;
        EXPECT_TRUE(Equal(At(static_cast<std::uint32_t>(tail), 20), menu.subspan(tail, 20))) << i;
    }
    // The menu page is the image but for the count and the three records.
    EXPECT_TRUE(Equal(At(0, kGamesListOffset), menu.first(kGamesListOffset)));
    const std::size_t listEnd = kGamesListOffset + 1 + 3 * kGamesListRecordSize;
    EXPECT_TRUE(Equal(At(static_cast<std::uint32_t>(listEnd), kPageBytes - listEnd),
                      menu.subspan(listEnd)));
    EXPECT_EQ(m_sink.Actions(),
              (std::vector<std::string>{"Making ROM", "Making ROM: Item 1 of 3",
                                        "Making ROM: Item 2 of 3", "Making ROM: Item 3 of 3"}));
}

TEST_F(BuilderTest, OneGameKeepsTheShippedSampleRecordsAndFillsItsLastPage)
{
    m_plan.SetSingleRom(false);
    const auto a = AddRom({.size = 64 * kKiB + 100, .map = test::kHiRom});
    ASSERT_TRUE(Build());
    const auto menu = menu::MenuImage();
    EXPECT_EQ(m_image.Data()[kGamesListOffset], 1);
    // The builder writes only the records it needs. With one game the second and third records
    // must still be those of the menu image, not the 0xAA from SetUp.
    const std::size_t second = kGamesListOffset + 1 + kGamesListRecordSize;
    EXPECT_NE(menu[kGamesListOffset], 0); // the image ships with sample records
    EXPECT_TRUE(Equal(At(second, 2 * kGamesListRecordSize),
                      menu.subspan(second, 2 * kGamesListRecordSize)));

    // 64 KiB + 100 bytes need two pages, and the menu adds a third. The content length counts
    // whole pages here, so the last 65436 bytes must be filled.
    EXPECT_EQ(m_image.m_dwContentLength, 3 * kPageBytes);
    EXPECT_TRUE(Equal(At(kPageBytes, a.size()), a));
    const auto fill =
        At(kPageBytes + static_cast<std::uint32_t>(a.size()), 2 * kPageBytes - a.size());
    EXPECT_TRUE(std::all_of(fill.begin(), fill.end(), [](auto b) { return b == 0xFF; }));
    EXPECT_EQ(Record(0).pages, 2);
}

TEST_F(BuilderTest, SaveRamWithoutACodeTakesNoSlot)
{
    m_plan.SetSingleRom(false);
    // All four specs keep the default file name and so share one file, which holds the last ROM's
    // bytes. That does not matter here, as only slots and modes are checked.
    AddRom({.sramText = "512 KiloBits", .sramKbit = 0});
    AddRom({.sramText = "32 KiloBits", .sramKbit = 32});
    AddRom({.sramText = "(none)"});
    AddRom({.sramText = "16 KiloBits", .sramKbit = 16});
    ASSERT_TRUE(Build());
    // Slots are given out by the numeric Kbit value, not by the text: the 512 KiloBits entry with
    // value 0 takes none. The 32 Kbit of the second game fill slots 0 and 1, so the third and the
    // fourth both start at 2, the third without using it.
    const std::uint8_t slots[] = {0, 0, 2, 2};
    const std::uint8_t modes[] = {0x58, 0x5A, 0x58, 0x59}; // LoROM, 8 Mbit
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Record(i).sramSlot, slots[i]) << i;
        EXPECT_EQ(Record(i).romMode, modes[i]) << i;
    }
}

// A ROM of 16 Kbit has no ROM size code: its size is not taken for 16 Mbit.
TEST_F(BuilderTest, KilobitRomSizesHaveNoSizeCode)
{
    m_plan.SetSingleRom(false);
    // The 2 KiB file ends before either vector place, and the build still has to succeed.
    AddRom({.size = 2 * kKiB, .romSizeText = "16 KiloBits"});
    AddRom({.size = 2 * kKiB, .romSizeText = "16 MegaBits"});
    ASSERT_TRUE(Build());
    EXPECT_EQ(Record(0).romMode, 0x48); // LoROM, no Save RAM, no size code
    EXPECT_EQ(Record(1).romMode, 0x68);
}

TEST_F(BuilderTest, EditedValuesAreReadAtBuildTime)
{
    m_plan.SetSingleRom(false);
    // Added as HiROM and then edited to LoROM: the vector must come from 0x7FFC (0x8001) and not
    // from 0xFFFC (0xC001).
    const auto a = AddRom({.size = 128 * kKiB, .map = test::kHiRom, .hasHeader = true});
    ASSERT_TRUE(m_plan.SetValue(0, kPropRomConfiguration, std::string(test::kLoRom)));
    ASSERT_TRUE(
        m_plan.SetValue(0, kPropGameTitle, std::string("A title longer than twenty-two \xC3\xA9")));
    ASSERT_TRUE(Build());
    const GamesListRecord r = Record(0);
    EXPECT_EQ(r.romMode & kRomModeLoRomBit, kRomModeLoRomBit);
    EXPECT_EQ(r.resetVector, a[0x7FFC] | a[0x7FFD] << 8);
    // The title field takes 22 bytes. The cut falls before the two-byte UTF-8 letter at the end,
    // so that letter plays no part in the result.
    EXPECT_EQ(r.TitleText(), "A title longer than tw");
    EXPECT_TRUE(Equal(At(kPageBytes, a.size()), a)); // read from byte 512 of the file
}

TEST_F(BuilderTest, SingleRomAtOffsetZeroWithItsOwnMode)
{
    // No call to SetSingleRom: a new plan starts in single mode. There is then no menu page, and
    // the ROM begins at offset 0.
    const auto a = AddRom({.size = 1 * kMiB + 1000,
                           .romSizeText = "16 MegaBits",
                           .sramText = "64 KiloBits",
                           .sramKbit = 64,
                           .hasHeader = true});
    ASSERT_TRUE(Build());
    // The length is the exact size, not rounded to pages as in a multi-game image. Only PacketSpan
    // rounds up, to whole 8 KiB packets: 1000 bytes past 1 MiB become 8192.
    EXPECT_EQ(m_image.m_dwContentLength, 1 * kMiB + 1000);
    EXPECT_EQ(m_image.m_byRomMode, 0x6B);
    EXPECT_TRUE(Equal(At(0, a.size()), a));
    // Up to the end of the last 8 KiB packet: erased-flash bytes; beyond: untouched.
    const auto fill = At(static_cast<std::uint32_t>(a.size()), 8192 - 1000);
    EXPECT_TRUE(std::all_of(fill.begin(), fill.end(), [](auto b) { return b == 0xFF; }));
    EXPECT_EQ(m_image.Data()[1 * kMiB + 8192], 0xAA);
    EXPECT_EQ(m_image.PacketSpan().size(), 1 * kMiB + 8192);
}

TEST_F(BuilderTest, FileFailuresStopTheBuild)
{
    struct Case
    {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        const char* format;
    };
    const Case cases[] = {
        {"missing", [](const auto& p) { std::filesystem::remove(p); }, "Can't OPEN file: \""},
        {"short", [](const auto& p) { std::filesystem::resize_file(p, 64 * kKiB + 511); },
         "Can't READ file: \""},
        {"folder",
         [](const auto& p) { std::filesystem::remove(p), std::filesystem::create_directory(p); },
         "Can't READ file: \""},
    };
    for (const Case& c : cases)
    {
        // Only a change of mode clears the plan, so switching to single and back empties it for
        // each case.
        m_plan.SetSingleRom(true);
        m_plan.SetSingleRom(false);
        AddRom({.name = "ok.smc"});
        AddRom({.name = std::string(c.name) + ".smc", .hasHeader = true});
        const auto path = m_dir.Path() / (std::string(c.name) + ".smc");
        // The damage comes after AddRom, because the plan holds only the path and the file is
        // opened during the build.
        c.damage(path);
        m_sink.Clear();
        EXPECT_FALSE(Build()) << c.name;
        EXPECT_EQ(m_sink.LastAction(), std::string(c.format) + path.string() + "\"");
    }
}

// A ROM without content would be written as nothing at all (and a single one would only change
// the device's mode): the build refuses it, alone or after a full image.
TEST_F(BuilderTest, AnEmptyRomIsRefused)
{
    for (const bool single : {true, false})
    {
        SCOPED_TRACE(single ? "single" : "menu");
        m_plan.SetSingleRom(!single);
        m_plan.SetSingleRom(single);
        // 127 pages and the menu page fill the device. The empty ROM needs 0 pages and is still
        // accepted by the plan, so the refusal has to come from the build.
        if (!single)
            AddRom({.name = "full.smc", .size = 127 * kPageBytes});
        AddRom({.name = "empty.smc", .size = 0});
        ASSERT_EQ(m_plan.Entries().size(), single ? 1u : 2u);
        m_sink.Clear();
        EXPECT_FALSE(Build());
        EXPECT_EQ(m_sink.LastAction(),
                  "ROM has no content: \"" + (m_dir.Path() / "empty.smc").string() + "\"");
    }
}

TEST_F(BuilderTest, NoBufferNoBuild)
{
    // Allocate is never called on this image. Collecting succeeds all the same, and it is MakeRom
    // that has to notice the missing buffer before it writes.
    ContentImage none;
    m_plan.SetSingleRom(false);
    AddRom({});
    PlanSnapshot snapshot;
    ASSERT_TRUE(CollectRomItems(m_plan, snapshot, m_sink));
    EXPECT_FALSE(MakeRom(snapshot, none, m_sink));
    EXPECT_EQ(m_sink.LastAction(), "Memory allocation error!");
}

} // namespace
} // namespace tavrin::content
