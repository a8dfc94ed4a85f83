// SPDX-License-Identifier: GPL-3.0-or-later
#include "tessalo_logic.h"
#include "tessalo_template.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

using namespace tessalo;

TEST(TessaloLogic, checksumFieldConsistency)
{
    struct Case
    {
        const char* text;
        bool consistent;
    };
    // Each text holds a stored and a computed value that must be equal, not complements, so 0x0000
    // with 0xFFFF is inconsistent. The text ending in 12345 is 20 characters long: cut to 19 it
    // reads 0x000001234, which equals 0x1234.
    const Case cases[] = {
        {"", true}, // before any load: normal colour
        {"0x1234::0x1234", true},
        {"0x1234::0x1235", false},
        {"0xabcd::0xABCD", true}, // hex digits in either case
        {"0x0000::0xFFFF", false},
        // Only six characters count as the stored value.
        {"0x1234Z:0x1234", true},
        // At most 19 characters are read: the trailing 5 is never seen.
        {"0x1234::0x0000012345", true},
        {"0x1234::0x00000123", false},
        // A field without the computed part compares against 0.
        {"0x0000", true},
        {"0x0001", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsChecksumFieldConsistent(c.text), c.consistent) << '"' << c.text << '"';
}

TEST(TessaloLogic, whichControlIsPaintedInWhichColour)
{
    struct Case
    {
        int id;
        const char* text;
        ColourFacts facts;
        TextColour colour;
    };
    // With both facts at zero, the text and the id alone decide the colour.
    const ColourFacts plain{0, 0};
    // The facts are positional: the ROM type first, the SRAM size second. Neighbouring rows pin
    // the limits from both sides: type 2 is normal and 3 warns, size 4 is normal and 5 warns. The
    // last two rows give other fields values that would warn in their own field.
    const Case cases[] = {
        {kIdStatic, "Game title:", plain, TextColour::Label},
        {kIdInverseChecksum, "0x1234::0x1234", plain, TextColour::Normal},
        {kIdInverseChecksum, "0x1234::0x4321", plain, TextColour::Warning},
        {kIdChecksum, "0x0000::0xFFFF", plain, TextColour::Warning},
        {kIdChecksum, "", plain, TextColour::Normal},
        {kIdLicense, "No valid licence", plain, TextColour::Warning},
        {kIdLicense, "Nintendo", plain, TextColour::Normal},
        {kIdLicense, "No valid licence ", plain, TextColour::Normal}, // exact text only
        {kIdRomType, "ROM and Save RAM", {2, 0}, TextColour::Normal},
        {kIdRomType, "ROM and DSP1 chip", {3, 0}, TextColour::Warning},
        {kIdRomType, "ROM and DSP2 chip", {0xF6, 0}, TextColour::Warning},
        {kIdSramSize, "128 KiloBits", {0, 4}, TextColour::Normal},
        {kIdSramSize, "256 KiloBits", {0, 5}, TextColour::Warning},
        {kIdSramSize, "(none)", {0, 8}, TextColour::Warning},
        // The facts colour only their own field.
        {kIdTitle, "No valid licence", {0xF6, 8}, TextColour::Normal},
        {kIdCountry, "0x1234::0x4321", {0xF6, 8}, TextColour::Normal},
    };
    for (const Case& c : cases)
    {
        // Colour and reason are checked on the same inputs, so a new warning rule has to reach
        // both functions.
        EXPECT_EQ(ControlTextColour(c.id, c.text, c.facts), c.colour)
            << "id " << c.id << " text \"" << c.text << '"';
        // A red value carries its reason; any other has none.
        EXPECT_EQ(WarningReason(c.id, c.text, c.facts).empty(), c.colour != TextColour::Warning)
            << "id " << c.id << " text \"" << c.text << '"';
    }
}

TEST(TessaloTemplate, everyRowLiesInsideTheWindowAndEveryFieldAppearsOnce)
{
    // A multiset keeps duplicates, so an id used by two rows shows up in the counts below.
    std::multiset<int> ids;
    for (std::size_t i = 0; i < kTessaloTemplate.size(); ++i)
    {
        const TemplateControl& c = kTessaloTemplate[i];
        SCOPED_TRACE(std::string(c.text) + " id " + std::to_string(c.id));
        EXPECT_GE(c.x, 0);
        EXPECT_GE(c.y, 0);
        EXPECT_GT(c.w, 0);
        EXPECT_GT(c.h, 0);
        EXPECT_LE(c.x + c.w, kWindowWidthDlu);
        EXPECT_LE(c.y + c.h, kWindowHeightDlu);
        // Holds in both directions: an icon row must name its art, and no other row may.
        EXPECT_EQ(c.kind == ControlKind::Icon, c.icon != IconArt::None);
        if (c.kind == ControlKind::ValueField)
        {
            // Catches a value field whose id is not in the list; the loop after this one catches a
            // listed id that has no row.
            EXPECT_EQ(std::ranges::count(kValueFieldIds, c.id), 1);
        }
        // Static rows are left out, since they may share the one id.
        if (c.id != kIdStatic)
            ids.insert(c.id);
        // Every icon lies over the corner of the group box that follows it.
        if (c.kind == ControlKind::Icon)
        {
            // Must stop the test here, because an icon in the last row would make the next line
            // read past the end of the template.
            ASSERT_LT(i + 1, kTessaloTemplate.size());
            const TemplateControl& box = kTessaloTemplate[i + 1];
            ASSERT_EQ(box.kind, ControlKind::GroupBox);
            // The icon starts within the box's left quarter and straddles its top edge: for a box
            // at x 10 with width 80, the icon's x lies above 10 and below 30.
            EXPECT_TRUE(c.x > box.x && c.x < box.x + box.w / 4 && c.y <= box.y &&
                        c.y + c.h > box.y);
        }
    }
    for (int id : kValueFieldIds)
        EXPECT_EQ(ids.count(id), 1u) << id;
    for (int id : {kIdBrowse, kIdExit, kIdFixCrc, kIdAbout})
        EXPECT_EQ(ids.count(id), 1u) << id;
    // With each listed id and the four buttons counted once above, an equal total leaves no room
    // for a row with any other id.
    EXPECT_EQ(ids.size(), kValueFieldIds.size() + 4);
}
