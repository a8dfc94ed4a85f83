// SPDX-License-Identifier: GPL-3.0-or-later
// The content plan: entries as the grid shows them, the accounting and the limits of AddRom, the
// modes, the user's edits and the title cleaning.
#include "content/content_plan.h"
#include "content_test_support.h"
#include "runner/recording_sink.h"

#include <gtest/gtest.h>

namespace tavrin::content
{
namespace
{

using test::kKiB;
using test::kMiB;
using test::MakeChoice;
using test::RomSpec;
using test::SilentMessages;

// 64 pages of 64 KiB, or 4 MiB, and 256 Kbit of Save RAM.
constexpr DeviceCapacity k64Pages{64, 256};

// A multi-game plan, empty.
ContentPlan MultiPlan()
{
    ContentPlan plan;
    // A new plan is in single mode. The switch also charges page 0 for the menu, so an empty
    // multi-game plan already uses one page.
    plan.SetSingleRom(false);
    return plan;
}

// AddRom changes the choice it is given, and here that choice is a local that is lost on return.
// Tests that check those changes build their own choice and call AddRom themselves.
AddOutcome Add(ContentPlan& plan, const RomSpec& spec, SilentMessages& messages,
               DeviceCapacity device = k64Pages)
{
    RomChoice choice = MakeChoice(spec, "/roms/" + spec.name);
    return plan.AddRom(choice, device, messages);
}

TEST(ContentPlan, PropertyRowsAndOptions)
{
    const char* names[] = {"Game Title", "bHasHeader",        "ROM Configuration", "sSpeed",
                           "sRomType",   "sROMSize",          "dwRealSize",        "sRAMSize",
                           "bUsedPages", "File name and path"};
    for (std::size_t i = 0; i < kPropertyCount; ++i)
    {
        const PropertySpec& p = kEntryProperties[i];
        EXPECT_EQ(p.name, names[i]);
        EXPECT_FALSE(p.description.empty()) << p.name;
        // The first three rows, title, header flag and configuration, are the ones the user may
        // change. The comparison relies on their having the lowest indexes.
        EXPECT_EQ(p.editable, i <= kPropRomConfiguration) << p.name;
        EXPECT_EQ(p.kind == PropertyKind::Bool, i == kPropHasHeader) << p.name;
        EXPECT_EQ(p.kind == PropertyKind::Choice, i == kPropRomConfiguration) << p.name;
    }
    // These exact texts are also what SetValue accepts for the configuration row.
    EXPECT_EQ(RomConfigurationOptions(),
              (std::vector<std::string>{"LoROM (32kb banks)", "HiROM (64kb banks)"}));
}

TEST(ContentPlan, PagesRoundUp)
{
    // One byte past a page costs a whole further page (65537 gives 2), while zero bytes cost none.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0}, {1, 1}, {65536, 1}, {65537, 2}, {3 * 65536, 3}, {4 * kMiB, 64}, {8 * kMiB, 128}};
    for (auto [bytes, pages] : cases)
        EXPECT_EQ(PagesForBytes(bytes), pages) << bytes;
}

TEST(ContentPlan, EntryShowsTheTenValues)
{
    ContentPlan plan = MultiPlan();
    SilentMessages messages;
    // One byte over 2 MiB: 32 full pages and a started one make 33, or 0x21. The copier header is
    // not counted in the size.
    RomSpec spec{.name = "first.smc",
                 .size = 2 * kMiB + 1,
                 .map = test::kHiRom,
                 .romSizeText = "16 MegaBits",
                 .sramText = "16 KiloBits",
                 .sramKbit = 16,
                 .hasHeader = true,
                 .title = "FIRST GAME"};
    // A one-page game goes first, so that the number in the group name and the running totals are
    // checked on a second entry.
    ASSERT_EQ(Add(plan, {.name = "zero.smc"}, messages), AddOutcome::Added);
    ASSERT_EQ(Add(plan, spec, messages), AddOutcome::Added);
    EXPECT_TRUE(messages.shown.empty());

    const PlanEntry& e = plan.Entries()[1];
    EXPECT_EQ(e.groupName, "2. first.smc (PG Used: 33)");
    EXPECT_EQ(e.Text(kPropGameTitle), "FIRST GAME");
    EXPECT_TRUE(e.HasHeader());
    EXPECT_EQ(e.Text(kPropRomConfiguration), "HiROM (64kb banks)");
    EXPECT_EQ(e.Text(kPropSpeed), "SlowROM (200ns)");
    EXPECT_EQ(e.Text(kPropRomType), "ROM and Save RAM");
    EXPECT_EQ(e.Text(kPropRomSize), "16 MegaBits");
    EXPECT_EQ(e.Number(kPropRealSize), 0x200001u);
    EXPECT_EQ(e.Text(kPropRamSize), "16 KiloBits");
    EXPECT_EQ(e.Number(kPropUsedPages), 0x21u);
    EXPECT_EQ(e.Text(kPropFileName), "/roms/first.smc");
    // The numbers are formatted only for showing; the builder takes the sizes as numbers.
    EXPECT_EQ(e.DisplayText(kPropRealSize), "0x00200001");
    EXPECT_EQ(e.DisplayText(kPropUsedPages), "0x21");
    EXPECT_EQ(e.DisplayText(kPropHasHeader), "true");
    EXPECT_EQ(e.DisplayText(kPropRomSize), "16 MegaBits");
    EXPECT_EQ(e.sramKbit, 16);
    // Taken from the header text "16 MegaBits", not from the real size, which is one byte more
    // than that.
    EXPECT_EQ(e.romSizeMbit, 16u);
    // Page 0 for the menu, 1 + 33 for the games.
    EXPECT_EQ(plan.UsedPages(), 35u);
    EXPECT_EQ(plan.FreePages(k64Pages), 29);
    // 256 Kbit less the 16 of the second game. The first has no Save RAM and is charged nothing.
    EXPECT_EQ(plan.FreeRamKbit(k64Pages), 240);
}

// The unit decides: kilobits give 0, and so does text without a number. A plain reading of the
// leading number would take 16 KiloBits for 16 Mbit.
TEST(ContentPlan, RomSizeInMegabitsFromTheHeaderText)
{
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"2 MegaBits", 2},   {"16 MegaBits", 16},     {"48 MegaBits", 48}, {"16 KiloBits", 0},
        {"512 KiloBits", 0}, {"Invalid rom size", 0}, {"Unknown size", 0}, {"", 0},
    };
    for (auto [text, mbit] : cases)
        EXPECT_EQ(RomSizeMbit(text), mbit) << text;
}

TEST(ContentPlan, FreePagesAfterAClearAndTheFullDevice)
{
    ContentPlan plan = MultiPlan();
    SilentMessages messages;
    EXPECT_EQ(plan.FreePages(k64Pages), 63);

    // 64 pages would fit the bare device but not beside the menu page. The refusal must leave the
    // plan as it was.
    EXPECT_EQ(Add(plan, {.size = 64 * 65536}, messages), AddOutcome::NoFreeSpace);
    EXPECT_EQ(messages.shown, std::vector<std::string>{"Not Amount Free space in device!"});
    EXPECT_TRUE(plan.Entries().empty());
    EXPECT_EQ(plan.UsedPages(), 1u);

    // 63 pages and the menu fill the device exactly, so the limit itself is still allowed.
    EXPECT_EQ(Add(plan, {.size = 63 * 65536}, messages), AddOutcome::Added);
    EXPECT_EQ(plan.FreePages(k64Pages), 0);

    // A smaller device attached later: the free count is negative and refuses even a page.
    EXPECT_EQ(plan.FreePages({32, 256}), -32);
    EXPECT_EQ(Add(plan, {.size = 1}, messages, {32, 256}), AddOutcome::NoFreeSpace);
}

TEST(ContentPlan, NoDeviceAndTheTwentySixthGame)
{
    ContentPlan plan = MultiPlan();
    SilentMessages messages;
    // Zero pages count as no device, even though the Save RAM figure is not zero.
    EXPECT_EQ(Add(plan, {}, messages, DeviceCapacity{0, 256}), AddOutcome::NoDevice);
    EXPECT_EQ(messages.shown, std::vector<std::string>{"No device found!"});

    messages.shown.clear();
    // 25 games of two pages and the menu use 51 of 128 pages. Plenty of room is left, so the
    // refusal of the next game can only come from the game limit.
    for (int i = 0; i < MAX_GAMES; ++i)
        ASSERT_EQ(Add(plan, {.size = 2 * 65536}, messages, {128, 256}), AddOutcome::Added) << i;
    EXPECT_EQ(plan.Entries().back().groupName, "25. game.smc (PG Used: 2)");
    EXPECT_EQ(Add(plan, {.size = 1}, messages, {128, 256}), AddOutcome::TooManyGames);
    EXPECT_EQ(messages.shown,
              std::vector<std::string>{"Current Software Support Only 25 games in games list!"});
    EXPECT_EQ(plan.Entries().size(), 25u);
    EXPECT_EQ(plan.UsedPages(), 51u);
}

TEST(ContentPlan, SaveRamShortageAddsWithoutSaveRam)
{
    ContentPlan plan = MultiPlan();
    SilentMessages messages;
    const DeviceCapacity device{64, 64};
    ASSERT_EQ(Add(plan, {.sramText = "64 KiloBits", .sramKbit = 64}, messages, device),
              AddOutcome::Added);
    // Made by hand instead of through Add, because the test looks at what AddRom does to the
    // choice: the Save RAM row goes from the 3 set by MakeChoice to 0.
    RomChoice second = MakeChoice({.sramText = "16 KiloBits", .sramKbit = 16}, "/roms/b.smc");
    EXPECT_EQ(plan.AddRom(second, device, messages), AddOutcome::AddedWithoutSram);
    // Both numbers in the message are Kbit: 16 needed, and 64 - 64 = 0 free.
    EXPECT_EQ(messages.shown,
              std::vector<std::string>{"Pages Need: 16, Free Pages in Device: 0.\n\nNot Amount "
                                       "Free SAVE RAM space in device!\n Save RAM will be "
                                       "unworkable for this game!"});
    EXPECT_EQ(plan.Entries()[1].Text(kPropRamSize), "<none>");
    EXPECT_EQ(plan.Entries()[1].sramKbit, 0);
    EXPECT_EQ(second.info.m_SramText.nRow, 0);
    // The second game keeps its ROM pages but is charged no Save RAM, so the total stays at the 64
    // of the first.
    EXPECT_EQ(plan.UsedRamKbit(), 64);
    EXPECT_EQ(plan.FreeRamKbit(device), 0);
}

TEST(ContentPlan, SingleRomTakesTheWholeDevice)
{
    ContentPlan plan;
    SilentMessages messages;
    ASSERT_TRUE(plan.IsSingleRom());
    EXPECT_EQ(plan.AddButtonCaption(), "Open");
    // No page goes to a menu in this mode, so all 64 are free where a multi-game plan would show
    // 63.
    EXPECT_EQ(plan.FreePages(k64Pages), 64);
    ASSERT_EQ(Add(plan, {.name = "one.smc", .size = 40 * 65536, .sramKbit = 16}, messages),
              AddOutcome::Added);
    // The ROM needs 40 pages but is charged all 64, and the group name and the used pages show the
    // charge, not the need.
    EXPECT_EQ(plan.FreePages(k64Pages), 0);
    EXPECT_EQ(plan.FreeRamKbit(k64Pages), 0);
    EXPECT_EQ(plan.Entries()[0].groupName, "1. one.smc (PG Used: 64)");
    EXPECT_EQ(plan.Entries()[0].Number(kPropUsedPages), 0x40u);
    EXPECT_EQ(plan.Entries()[0].sramKbit, 16); // its own size: the whole device is only charged

    // The mode switches clear the plan; staying in a mode keeps it.
    EXPECT_FALSE(plan.SetSingleRom(true));
    EXPECT_EQ(plan.Entries().size(), 1u);
    EXPECT_TRUE(plan.SetSingleRom(false));
    EXPECT_TRUE(plan.Entries().empty());
    EXPECT_EQ(plan.AddButtonCaption(), "Add");
    EXPECT_EQ(plan.FreePages(k64Pages), 63);
    ASSERT_EQ(Add(plan, {.name = "next.smc"}, messages), AddOutcome::Added);
    EXPECT_EQ(plan.Entries()[0].groupName, "1. next.smc (PG Used: 1)");
    // Clear keeps the mode: the plan is still multi-game, so the menu page stays charged. The
    // switch to single afterwards brings the count to 0.
    plan.Clear();
    EXPECT_EQ(plan.UsedPages(), 1u);
    EXPECT_EQ(plan.UsedRamKbit(), 0);
    EXPECT_TRUE(plan.SetSingleRom(true));
    EXPECT_EQ(plan.UsedPages(), 0u);
}

TEST(ContentPlan, EditsKeepToTheEditRights)
{
    ContentPlan plan = MultiPlan();
    SilentMessages messages;
    ASSERT_EQ(Add(plan, {}, messages), AddOutcome::Added);
    // A copy, not a reference, since the edits below change the entry in place.
    const PlanEntry before = plan.Entries()[0];

    EXPECT_TRUE(plan.SetValue(0, kPropGameTitle, std::string("any text: #!")));
    EXPECT_TRUE(plan.SetValue(0, kPropHasHeader, true));
    EXPECT_TRUE(plan.SetValue(0, kPropRomConfiguration, std::string("HiROM (64kb banks)")));
    // The text has to match an option in full; the beginning of one is not enough.
    EXPECT_FALSE(plan.SetValue(0, kPropRomConfiguration, std::string("HiROM")));
    // The value's type has to fit the row: a string is refused for the flag and a bool for the
    // title, without conversion.
    EXPECT_FALSE(plan.SetValue(0, kPropHasHeader, std::string("true")));
    EXPECT_FALSE(plan.SetValue(0, kPropGameTitle, false));
    for (std::size_t fixed = kPropSpeed; fixed < kPropertyCount; ++fixed)
        EXPECT_FALSE(plan.SetValue(0, fixed, std::string("1"))) << fixed;
    // The plan has one entry, so index 1 is past its end and has to be refused, not accessed.
    EXPECT_FALSE(plan.SetValue(1, kPropGameTitle, std::string("no such entry")));

    const PlanEntry& after = plan.Entries()[0];
    EXPECT_EQ(after.Text(kPropGameTitle), "any text: #!");
    EXPECT_TRUE(after.HasHeader());
    EXPECT_EQ(after.Text(kPropRomConfiguration), "HiROM (64kb banks)");
    for (std::size_t fixed = kPropSpeed; fixed < kPropertyCount; ++fixed)
        EXPECT_EQ(after.values[fixed], before.values[fixed]) << fixed;
    // The menu page and one game page, as before: turning the header flag on does not change the
    // accounting.
    EXPECT_EQ(plan.UsedPages(), 2u);
}

TEST(ContentPlan, TitleCleaning)
{
    struct Case
    {
        const char* header;
        const char* fileTitle;
        const char* expected;
    };
    // The title is cut at the first unwanted character, and a rest that is too short gives way to
    // the file title, treated the same way. "AB\x01XYZ" leaves two letters and falls back, while
    // "ABCDE*FGH" leaves five and stays. 0xD7 is the multiplication sign in ISO-8859-1, not a
    // letter, so "x\xD7y" leaves one letter; "ab" is too short as well, and the fixed text is
    // used.
    const Case cases[] = {
        {"SUPER GAME", "file", "SUPER GAME"},
        {"AB\x01XYZ", "From File", "From File"},      // too short: the file title
        {"", "empty header", "empty header"},         // empty: the file title at once
        {"ABCDE*FGH", "file", "ABCDE"},               // cut at the unwanted character
        {"it's_a-v1.0", "file", "it's_a-v1.0"},       // the allowed punctuation
        {"Caf\xE9 \xC6ON", "file", "Caf\xE9 \xC6ON"}, // ISO-8859-1 letters stay
        {"x\xD7y", "ab", "Wrong ROM HEDER Name "},    // both too short
        {"GAME MENU            ", "f", "GAME MENU            "},
        {"", "0123456789012345678901234567890", "012345678901234567890"}, // cut to 21
    };
    for (const Case& c : cases)
    {
        // 21 characters and a terminator. The zeroed array keeps the text terminated, as strncpy
        // adds no zero when the source fills all 21.
        char title[22] = {};
        std::strncpy(title, c.header, 21);
        FixGameTitle(title, c.fileTitle);
        EXPECT_STREQ(title, c.expected) << c.header << " / " << c.fileTitle;
        EXPECT_EQ(title[21], '\0');
    }
}

TEST(ContentPlan, AddRomCleansTheTitleFromTheFileName)
{
    ContentPlan plan = MultiPlan();
    SilentMessages messages;
    // The header title "?" is unusable, so the file name without its extension takes over. Its
    // accented letters are two bytes each in UTF-8 and become one byte each in the choice's title,
    // while the plan's entry holds UTF-8 again.
    RomChoice choice = MakeChoice({.name = "Jeu d\xC3\xA9t\xC3\xA9.smc", .title = "?"}, "/r/x");
    ASSERT_EQ(plan.AddRom(choice, k64Pages, messages), AddOutcome::Added);
    EXPECT_EQ(plan.Entries()[0].Text(kPropGameTitle), "Jeu d\xC3\xA9t\xC3\xA9"); // UTF-8
    EXPECT_STREQ(choice.info.m_szTitle, "Jeu d\xE9t\xE9");                       // ISO-8859-1
}

TEST(ContentPlan, CollectRomItemsRefusesAnEmptyPlan)
{
    ContentPlan plan = MultiPlan();
    runner::RecordingSink sink;
    PlanSnapshot snapshot;
    EXPECT_FALSE(CollectRomItems(plan, snapshot, sink));
    EXPECT_EQ(sink.Actions(), std::vector<std::string>{"Nothing to write!"});

    SilentMessages messages;
    ASSERT_EQ(Add(plan, {}, messages), AddOutcome::Added);
    EXPECT_TRUE(CollectRomItems(plan, snapshot, sink));
    // The snapshot carries the entries and the mode together, which is what MakeRom builds from.
    // The earlier refusal must not stop this second collection into the same snapshot.
    EXPECT_EQ(snapshot.m_Items, plan.Entries());
    EXPECT_FALSE(snapshot.singleRom);
}

} // namespace
} // namespace tavrin::content
