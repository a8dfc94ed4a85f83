// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader is told about each field (its label, and why a red value is doubtful),
// and label columns that line up: labels right-aligned on one edge, fields starting on one edge.
#include "desktop_windows.h"
#include "gui_test.h"
#include "tessalo_dlg.h"
#include "tessalo_logic.h"
#include "ui/accessible.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tooltip.h>
#include <wx/toplevel.h>

using namespace desktop_test;
using namespace tavrin::ui;

namespace
{

// The names a screen reader says for the fields of each window.
const std::map<WindowKind, std::vector<wxString>> kFieldNames = {
    {WindowKind::Tessalo,
     {"File name", "Game title", "ROM makeup", "ROM type", "ROM size", "SRAM size", "Country",
      "License", "Game Version", "Inverse ROM Checksum", "ROM Checksum"}},
    {WindowKind::RomPreview,
     {"Game title", "ROM makeup", "ROM type", "ROM size", "SRAM size", "Country", "License",
      "Game Version"}},
    {WindowKind::QuorvelConstructor,
     {"Internal ROM Size (pages)", "Free space (pages)", "Internal RAM Size (KiloBits)",
      "Free space (KiloBits)", "Current action", "Actions time"}},
    {WindowKind::QuorvelBackups,
     {"Data size (KBytes)", "Target file", "Current action", "Actions time"}},
    {WindowKind::QuorvelDeviceInfo,
     {"Installed USB Chip", "USB Chip firmware ver.", "FPGA Core Chip", "FPGA Core ver",
      "ROM Erases counter", "Installed Memory chips"}},
    {WindowKind::Qiro, {"Address pointer", "Received answer"}},
};

// Label columns, each by its fields' names.
const std::map<WindowKind, std::vector<std::vector<wxString>>> kColumns = {
    {WindowKind::Tessalo,
     {{"Game title", "ROM makeup", "ROM type", "ROM size", "SRAM size", "Country", "License",
       "Game Version"},
      {"Inverse ROM Checksum", "ROM Checksum"}}},
    {WindowKind::RomPreview,
     {{"Game title", "ROM makeup", "ROM type", "ROM size", "SRAM size", "Country", "License",
       "Game Version"}}},
    {WindowKind::QuorvelConstructor,
     {{"Internal ROM Size (pages)", "Internal RAM Size (KiloBits)"},
      {"Free space (pages)", "Free space (KiloBits)"},
      {"Current action", "Progress", "Actions time"}}},
    {WindowKind::QuorvelBackups, {{"Current action", "Actions time"}}},
    {WindowKind::QuorvelDeviceInfo,
     {{"Installed USB Chip", "USB Chip firmware ver.", "FPGA Core Chip", "FPGA Core ver"},
      {"ROM Erases counter", "Installed Memory chips"}}},
};

// The shown control that a screen reader knows by `name`.
wxWindow* FindByName(wxWindow* window, const wxString& name)
{
    // A static text counts only if it has a labelled-by relation, that is, if it shows a value.
    // Otherwise the plain label "ROM type" could be returned in place of the field it names. The
    // first match in depth-first order wins.
    for (wxWindow* control : ShownDescendants(window))
        if (!dynamic_cast<wxStaticText*>(control) || !LabelledByNames(control).empty())
            if (AccessibleName(control) == name)
                return control;
    return nullptr;
}

// The label on screen that the field's labelled-by relation names: a text beside it.
wxStaticText* LabelOf(wxWindow* field)
{
    const std::vector<wxString> names = LabelledByNames(field);
    // Both no relation and a relation with several names give nullptr, since neither points to one
    // label.
    if (names.size() != 1)
        return nullptr;
    for (wxWindow* sibling : field->GetParent()->GetChildren())
        if (auto* label = dynamic_cast<wxStaticText*>(sibling))
            if (label != field && label->GetLabelText() == names[0])
                return label;
    return nullptr;
}

// Each test gets its own files and its own window of the kind given as parameter; nothing carries
// over from one test to the next.
class DesktopWindowTest : public ::testing::TestWithParam<WindowKind>
{
protected:
    void SetUp() override
    {
        m_window = Open(GetParam(), m_files);
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which
        // then passes nullptr to Close.
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override { Close(m_window); }

    // The files are created before SetUp opens the window and removed after TearDown has closed
    // it, so the window does not outlive its folder.
    Files m_files;
    wxTopLevelWindow* m_window = nullptr;
};

// GoogleTest accepts only letters, digits and underscores in parameter names, so
// "quorvel-rom-preview" becomes "quorvelrompreview".
std::string ParamName(const ::testing::TestParamInfo<WindowKind>& info)
{
    std::string name = NameOf(info.param);
    std::erase(name, '-');
    return name;
}

} // namespace

TEST_P(DesktopWindowTest, everyTextFieldTellsItsLabel)
{
    // This pass starts from the screen and catches a text field without a name, even one absent
    // from kFieldNames. The second pass starts from the list and catches a field that is missing
    // or renamed.
    for (wxWindow* control : ShownDescendants(m_window))
    {
        auto* field = dynamic_cast<wxTextCtrl*>(control);
        if (field == nullptr)
            continue;
        const wxString name = AccessibleName(field);
        EXPECT_FALSE(name.empty()) << "text field " << field->GetId() << " has no name";
        // A relation must lead to the label really shown beside the field.
        if (!LabelledByNames(field).empty())
        {
            // LabelOf also fails when the relation holds more than one name, so this asks for
            // exactly one label with the same parent as the field.
            EXPECT_NE(LabelOf(field), nullptr) << name;
        }
    }
    // The lookup with at() throws for a kind without an entry, so a new WindowKind needs its list
    // of names.
    for (const wxString& expected : kFieldNames.at(GetParam()))
    {
        wxWindow* field = FindByName(m_window, expected);
        ASSERT_NE(field, nullptr) << "no field named \"" << expected << "\"";
        if (wxStaticText* label = LabelOf(field))
        {
            // A spoken name may add a unit that the label lacks. "Free space (pages)" is cut to
            // "Free space " and trimmed to "Free space", and the label has to start with that. A
            // name without a bracket is compared whole.
            EXPECT_TRUE(label->GetLabelText().StartsWith(expected.BeforeFirst('(').Trim()))
                << expected;
        }
    }
}

TEST_P(DesktopWindowTest, labelColumnsShareTheirEdges)
{
    const auto columns = kColumns.find(GetParam());
    // QIRO has no entry in kColumns, so its instance is reported as skipped rather than passed.
    if (columns == kColumns.end())
        GTEST_SKIP() << "no label column in this window";
    for (const std::vector<wxString>& column : columns->second)
    {
        // The sets keep distinct edge positions, so a size of 1 means that the whole column
        // agrees. One label a single pixel off makes the size 2.
        std::set<int> labelRights;
        std::set<int> fieldLefts;
        for (const wxString& name : column)
        {
            wxWindow* field = FindByName(m_window, name);
            ASSERT_NE(field, nullptr) << name;
            wxStaticText* label = LabelOf(field);
            // Here a missing label is fatal, while the test above tolerates a field without a
            // relation: an edge cannot be measured without its label.
            ASSERT_NE(label, nullptr) << name;
            // Screen coordinates make the edges comparable even when the fields of a column sit in
            // different parents.
            const wxRect labelRect = label->GetScreenRect();
            const wxRect fieldRect = field->GetScreenRect();
            // GetRight is the last pixel inside the rectangle. A label at x 10 and 50 wide ends at
            // 59, so a field at 60 passes and one at 59 fails.
            EXPECT_LT(labelRect.GetRight(), fieldRect.x) << name << ": label over its field";
            // A label sized to its text ends where its text ends.
            EXPECT_LE(label->GetBestSize().x, labelRect.width) << name;
            labelRights.insert(labelRect.GetRight());
            fieldLefts.insert(fieldRect.x);
        }
        EXPECT_EQ(labelRights.size(), 1u) << "labels end on different edges: " << column[0];
        EXPECT_EQ(fieldLefts.size(), 1u) << "fields start on different edges: " << column[0];
    }
}

// Each test runs once per kind under a name such as
// Windows/DesktopWindowTest.labelColumnsShareTheirEdges/tessalo, which is what a test filter must
// match.
INSTANTIATE_TEST_SUITE_P(Windows, DesktopWindowTest, ::testing::ValuesIn(kAllWindows), ParamName);

// Red alone says nothing to a screen reader: the reason goes with it, and leaves with the red.
TEST(DoubtfulValues, carryTheirReasonUntilRepaired)
{
    Files files;
    // The cast holds because Open builds a CTessaloDlg for this kind. This test has no fixture, so
    // it closes the window itself.
    auto* window = static_cast<CTessaloDlg*>(Open(WindowKind::Tessalo, files));
    ASSERT_NE(window, nullptr);
    wxWindow* inverse = window->Control(tessalo::kIdInverseChecksum);
    wxWindow* title = window->Control(tessalo::kIdTitle);
    // The stale ROM must first produce the warning colour; otherwise the checks after the repair
    // would prove nothing.
    ASSERT_EQ(window->Form().ColourOf(tessalo::kIdInverseChecksum), tessalo::TextColour::Warning);

    const wxString reason = AccessibleDescription(inverse);
    EXPECT_TRUE(reason.Contains("differs from the computed")) << reason;
    ASSERT_NE(inverse->GetToolTip(), nullptr);
    // The tooltip and the accessible description must carry the same words, so that sighted users
    // and screen reader users get the same reason.
    EXPECT_EQ(inverse->GetToolTip()->GetTip(), reason);
    // The title is not in doubt, so an explanation here would mean that the reason is spread over
    // unrelated fields.
    EXPECT_TRUE(AccessibleDescription(title).empty());

    // The repair through the window's button, as a click gives it.
    wxCommandEvent click(wxEVT_BUTTON, tessalo::kIdFixCrc);
    // ProcessEvent runs the handler before it returns; the pumping after it lets queued updates
    // arrive before the fields are read again.
    window->Control(tessalo::kIdFixCrc)->GetEventHandler()->ProcessEvent(click);
    tavrin::ui::testing::PumpEvents();
    EXPECT_EQ(window->Form().ColourOf(tessalo::kIdInverseChecksum), tessalo::TextColour::Normal);
    EXPECT_TRUE(AccessibleDescription(inverse).empty());
    // The tooltip has to be removed altogether, not just left with an empty text.
    EXPECT_EQ(inverse->GetToolTip(), nullptr);
    Close(window);
}
