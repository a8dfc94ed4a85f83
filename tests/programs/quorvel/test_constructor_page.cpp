// SPDX-License-Identifier: GPL-3.0-or-later
// The Constructor page in the real sheet under Xvfb, against the device emulator: controls are
// clicked through the X input path, files are chosen through the real file dialog.
#include "add_through_dialog.h"
#include "constructor.h"
#include "emulator/emulator.h"
#include "gui_test.h"
#include "menu_image.h"
#include "plan_grid.h"
#include "quorvel_dlg.h"
#include "smc_file_dialog.h"
#include "support/temp_dir.h"
#include "ui/screenshot.h"
#include "ui/x11_windows.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

using namespace quorvel;
using namespace tavrin::ui::testing;
using tavrin::content::kEntryProperties;
using tavrin::content::kPropertyCount;

namespace
{

const std::filesystem::path kSamples = std::filesystem::path(TAVRIN_BINARY_DIR) / "samples";

class ConstructorPageTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_sheet)
            m_sheet->Destroy();
        tavrin::ui::X11Display x11;
        EXPECT_TRUE(WaitFor([&] { return x11.FindViewableTopLevels("Quorvel").empty(); }));
        if (m_emulator)
            m_emulator->Stop();
    }

    void StartDevice(std::chrono::milliseconds eraseTime = std::chrono::milliseconds(0),
                     tavrin::emu::Timing timing = tavrin::emu::Timing::Instant)
    {
        tavrin::emu::EmulatorOptions options;
        options.root = m_root.Path();
        options.interpreter.eraseTime = eraseTime;
        options.interpreter.timing = timing;
        // A device holding older content: a write has sectors to erase.
        options.prepareState = [](tavrin::emu::DeviceState& s, std::string&)
        {
            std::fill(s.flash.begin(), s.flash.end(), std::uint8_t{0x00});
            return true;
        };
        m_emulator.emplace(options);
        std::string error;
        ASSERT_TRUE(m_emulator->Start(error)) << error;
    }

    void OpenSheet()
    {
        m_sheet = new CQuorvelDlg(nullptr, 0);
        m_sheet->Show();
        ASSERT_TRUE(WaitForMapped("Quorvel"));
        PumpEvents();
        m_page = dynamic_cast<CConstructor*>(m_sheet->GetPage(0));
        ASSERT_NE(m_page, nullptr);
    }

    wxWindow* Control(int id) const { return m_page->FindWindow(id); }
    wxString Text(int id) const { return dynamic_cast<wxTextCtrl*>(Control(id))->GetValue(); }
    wxString Caption(int id) const { return Control(id)->GetLabel(); }
    bool Enabled(int id) const { return Control(id)->IsThisEnabled(); }
    bool Checked(int id) const { return dynamic_cast<wxCheckBox*>(Control(id))->GetValue(); }
    std::vector<wxString> Capacity() const
    {
        return {Text(IDC_ROM_PAGES), Text(IDC_FREE_PAGES), Text(IDC_RAM_KBIT), Text(IDC_FREE_RAM)};
    }

    void
    AddThroughDialog(const std::filesystem::path& file, wxString* openedIn = nullptr,
                     quorvel::testing::ChooseBy how = quorvel::testing::ChooseBy::SelectAndOpen)
    {
        EXPECT_TRUE(quorvel::testing::AddThroughDialog(Control(IDC_ADD), file, openedIn, how))
            << file;
    }

    void UncheckSingleRom()
    {
        Click(Control(IDC_SINGLE_ROM));
        ASSERT_TRUE(WaitFor([&] { return !Checked(IDC_SINGLE_ROM); }));
    }

    // Adds the three sample games in multi-game mode.
    void PlanThreeGames()
    {
        UncheckSingleRom();
        for (const char* name : {"lorom-sample.smc", "hirom-sample.smc", "plain-sample.smc"})
            AddThroughDialog(kSamples / name);
        ASSERT_EQ(m_page->Logic().Plan().Entries().size(), 3u);
    }

    bool RunEnded() const
    {
        return m_page->RunState() == tavrin::runner::RunState::Idle &&
               Caption(IDC_WRITE) == "Write" && Enabled(IDC_PLAN_REFRESH);
    }

    CConstructor* m_page = nullptr;
    std::optional<tavrin::emu::CEmulator> m_emulator;

private:
    tavrin::testing::TempDir m_root;
    tavrin::testing::ScopedSetting m_deviceDir{tavrin::settings::kDeviceDir,
                                               m_root.Path().string()};
    // Write backs the Save RAM up: into a folder of the test's, never the user's.
    tavrin::testing::TempDir m_backups;
    tavrin::testing::ScopedSetting m_backupDir{tavrin::settings::kSramBackupDir,
                                               m_backups.Path().string()};
    CQuorvelDlg* m_sheet = nullptr;

protected:
    CQuorvelDlg* Sheet() const { return m_sheet; }
};

// Clicks a property's row as a user would (a programmatic selection fills no description).
void ClickProperty(CPlanGrid* grid, wxPGProperty* prop)
{
    wxPropertyGrid* pg = grid->GetGrid();
    pg->EnsureVisible(prop);
    PumpEvents();
    const wxRect rect = pg->GetPropertyRect(prop, prop);
    const wxPoint at = pg->ClientToScreen(pg->CalcScrolledPosition(
        wxPoint(rect.x + pg->GetSplitterPosition() / 2, rect.y + rect.height / 2)));
    wxUIActionSimulator sim;
    sim.MouseMove(at);
    PumpEvents(30ms);
    sim.MouseClick();
    PumpEvents(100ms);
}

// The texts the grid's description area shows.
std::vector<wxString> DescriptionTexts(CPlanGrid* grid)
{
    std::vector<wxString> texts;
    for (wxWindow* child : grid->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child); text && text->IsShown())
            texts.push_back(text->GetLabel());
    return texts;
}

constexpr int kPlanControlIds[] = {IDC_SINGLE_ROM, IDC_ADD,      IDC_CLEAR,    IDC_VERIFY,
                                   IDC_WRITE,      IDC_PROGRESS, IDC_PLAN_GRID};

TEST_F(ConstructorPageTest, WithoutADeviceOnlyRefreshIsUsableUntilOneAppears)
{
    OpenSheet();
    EXPECT_TRUE(Checked(IDC_SINGLE_ROM));
    for (int id : kPlanControlIds)
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(IDC_PLAN_REFRESH));
    EXPECT_EQ(Capacity(), (std::vector<wxString>{"0", "0", "0", "0"}));
    EXPECT_EQ(Text(IDC_ACTIONS_TIME), "00:00:00");
    EXPECT_EQ(Caption(IDC_ADD), "Open");

    StartDevice();
    Click(Control(IDC_PLAN_REFRESH));
    EXPECT_TRUE(WaitFor([&] { return Text(IDC_ROM_PAGES) == "128"; }));
    EXPECT_EQ(Capacity(), (std::vector<wxString>{"128", "128", "256", "256"}));
    for (int id : kPlanControlIds)
        EXPECT_TRUE(Enabled(id)) << id;

    // Multi-game mode charges page 0 for the menu.
    UncheckSingleRom();
    EXPECT_EQ(Caption(IDC_ADD), "Add");
    EXPECT_EQ(Capacity(), (std::vector<wxString>{"128", "127", "256", "256"}));
}

// One Add through the real dialog, and the entry the grid then shows: its group, the ten
// properties in order with their values, descriptions and edit rights.
TEST_F(ConstructorPageTest, AnAddedGameShowsAsOneCollapsedGroupOfTenProperties)
{
    StartDevice();
    OpenSheet();
    UncheckSingleRom();
    AddThroughDialog(kSamples / "hirom-sample.smc");
    EXPECT_EQ(Capacity(), (std::vector<wxString>{"128", "119", "256", "192"}));

    CPlanGrid* grid = m_page->Grid();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->EntryCount(), 1u);
    wxPGProperty* category = grid->EntryCategory(0);
    ASSERT_NE(category, nullptr);
    EXPECT_EQ(category->GetLabel(), "1. hirom-sample.smc (PG Used: 8)");
    EXPECT_FALSE(category->IsExpanded());
    EXPECT_TRUE(category->IsEnabled());
    ASSERT_EQ(category->GetChildCount(), kPropertyCount + 1); // and the "Patch" row

    const std::filesystem::path path = kSamples / "hirom-sample.smc";
    const wxString values[kPropertyCount] = {"TAVRIN HIROM SAMPLE  ",
                                             "False",
                                             "HiROM (64kb banks)",
                                             "FastROM (150ns)",
                                             "ROM and Save RAM",
                                             "4 MegaBits",
                                             "0x00080000",
                                             "64 KiloBits",
                                             "0x08",
                                             wxString(path.c_str(), *wxConvFileName)};
    for (std::size_t i = 0; i < kPropertyCount; ++i)
    {
        wxPGProperty* prop = category->Item(static_cast<unsigned>(i));
        const auto& row = kEntryProperties[i];
        EXPECT_EQ(prop, grid->EntryProperty(0, i));
        EXPECT_EQ(prop->GetLabel(), wxString::FromUTF8(row.name.data(), row.name.size()));
        EXPECT_EQ(prop->GetHelpString(),
                  wxString::FromUTF8(row.description.data(), row.description.size()));
        EXPECT_EQ(prop->GetValueAsString(), values[i]) << row.name;
        EXPECT_EQ(prop->IsEnabled(), row.editable) << row.name;
    }
    // ROM Configuration: the map table's texts to choose from, nothing to type.
    wxPGProperty* config = category->Item(tavrin::content::kPropRomConfiguration);
    ASSERT_NE(dynamic_cast<wxEnumProperty*>(config), nullptr);
    const wxPGChoices& choices = config->GetChoices();
    ASSERT_EQ(choices.GetCount(), 2u);
    EXPECT_EQ(choices.GetLabel(0), "LoROM (32kb banks)");
    EXPECT_EQ(choices.GetLabel(1), "HiROM (64kb banks)");
    EXPECT_NE(dynamic_cast<wxBoolProperty*>(category->Item(tavrin::content::kPropHasHeader)),
              nullptr);
    EXPECT_EQ(grid->GetGrid()->GetColumnCount(), 2u);

    // A click on a row, even a fixed one, shows its description.
    grid->Expand(category);
    ClickProperty(grid, grid->EntryProperty(0, tavrin::content::kPropSpeed));
    EXPECT_EQ(grid->GetSelection(), grid->EntryProperty(0, tavrin::content::kPropSpeed));
    const std::vector<wxString> shown = DescriptionTexts(grid);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "ROM speed installed option."), shown.end());

    // Edits go to the plan and change nothing else.
    const std::vector<wxString> before = Capacity();
    grid->GetGrid()->ChangePropertyValue(grid->EntryProperty(0, 0), wxString("MY GAME"));
    grid->GetGrid()->ChangePropertyValue(config, 0);
    grid->GetGrid()->ChangePropertyValue(grid->EntryProperty(0, 1), true);
    const auto& entry = m_page->Logic().Plan().Entries().at(0);
    EXPECT_EQ(entry.Text(0), "MY GAME");
    EXPECT_EQ(entry.Text(2), "LoROM (32kb banks)");
    EXPECT_TRUE(entry.HasHeader());
    EXPECT_EQ(entry.Number(tavrin::content::kPropUsedPages), 8u);
    EXPECT_EQ(Capacity(), before);

    // A patch chosen in the "Patch" row: the ROM is examined again with it (the edits above
    // give way to the patched header) and the grid shows the new entry.
    wxPGProperty* patchRow = grid->EntryPatch(0);
    ASSERT_NE(patchRow, nullptr);
    EXPECT_EQ(patchRow->GetLabel(), "Patch");
    tavrin::testing::TempDir patches;
    const auto ips = patches.Path() / "title.ips";
    std::ofstream(ips, std::ios::binary)
        << "PATCH" << std::string("\x00\xFF\xC0\x00\x06", 5) << "MYGAME"
        << "EOF";
    grid->GetGrid()->ChangePropertyValue(patchRow, wxString(ips.c_str(), *wxConvFileName));
    EXPECT_TRUE(
        WaitFor([&] { return m_page->Logic().Plan().Entries().at(0).patch == ips.string(); }));
    EXPECT_EQ(m_page->Logic().Plan().Entries().at(0).Text(0).substr(0, 6), "MYGAME");
    ASSERT_NE(grid->EntryPatch(0), nullptr);
    EXPECT_EQ(grid->EntryPatch(0)->GetValue().GetString(), wxString(ips.c_str(), *wxConvFileName));
    EXPECT_EQ(Capacity(), before);

    // Clear empties the grid; the next entry is number 1 again.
    Click(Control(IDC_CLEAR));
    EXPECT_TRUE(WaitFor([&] { return grid->EntryCount() == 0; }));
    EXPECT_EQ(grid->GetGrid()->GetRoot()->GetChildCount(), 0u);
    wxString openedIn;
    AddThroughDialog(kSamples / "lorom-sample.smc", &openedIn);
    EXPECT_EQ(openedIn, wxString(kSamples.c_str(), *wxConvFileName))
        << "the dialog opens where the last file was taken";
    ASSERT_NE(grid->EntryCategory(0), nullptr);
    EXPECT_EQ(grid->EntryCategory(0)->GetLabel(), "1. lorom-sample.smc (PG Used: 4)");
}

// GTK's fonts are larger than the template assumes: the widest texts the fields and buttons can
// show must fit as laid out, and everything must lie inside the page.
TEST_F(ConstructorPageTest, FieldsAndButtonsFitTheirWidestTexts)
{
    OpenSheet();
    auto textCtrl = [&](int id) { return dynamic_cast<wxTextCtrl*>(Control(id)); };
    // GTK's default theme pads an entry's text by half a line on each side.
    auto fits = [](wxTextCtrl* field, const wxString& text)
    { return field->GetSize().x >= field->GetTextExtent(text).x + field->GetCharHeight(); };
    for (int id : {IDC_ROM_PAGES, IDC_FREE_PAGES, IDC_RAM_KBIT, IDC_FREE_RAM})
        EXPECT_TRUE(fits(textCtrl(id), "-65535")) << id;
    EXPECT_TRUE(fits(textCtrl(IDC_ACTIONS_TIME), "255:59:59"));
    wxTextCtrl* action = textCtrl(IDC_CURRENT_ACTION);
    EXPECT_GE(action->GetClientSize().y, action->GetCharHeight() * 3);
    const wxString longest = "Verify error: Packet: 0x7FE000, Addr:0x1FFF. Result [FF]!=[FF]";
    EXPECT_GE(action->GetClientSize().x, action->GetTextExtent(longest).x);
    for (const auto& [id, captions] : std::vector<std::pair<int, std::vector<wxString>>>{
             {IDC_ADD, {"Add", "Open"}}, {IDC_WRITE, {"Write", "Stop"}}})
    {
        auto* button = dynamic_cast<wxButton*>(Control(id));
        for (const wxString& caption : captions)
            EXPECT_GE(button->GetSize().x, button->GetTextExtent(caption).x) << caption;
    }
    const wxRect pageRect = m_page->GetScreenRect();
    for (int id : {IDC_ROM_PAGES, IDC_FREE_PAGES, IDC_RAM_KBIT, IDC_FREE_RAM, IDC_SINGLE_ROM,
                   IDC_PLAN_REFRESH, IDC_PLAN_GRID, IDC_ADD, IDC_CLEAR, IDC_CURRENT_ACTION,
                   IDC_VERIFY, IDC_PROGRESS, IDC_ACTIONS_TIME, IDC_WRITE})
        EXPECT_TRUE(pageRect.Contains(Control(id)->GetScreenRect())) << id;
    for (int id : {IDC_SINGLE_ROM, IDC_PLAN_REFRESH, IDC_ADD, IDC_CLEAR, IDC_VERIFY, IDC_WRITE})
        EXPECT_GE(Control(id)->GetSize().x, Control(id)->GetBestSize().x) << id;
}

// A file without an acceptable header is taken only when the user says so.
TEST_F(ConstructorPageTest, AnInvalidFileAsksBeforeItIsAdded)
{
    tavrin::testing::TempDir files;
    const auto erased = files.Path() / "erased.smc";
    std::ofstream(erased, std::ios::binary) << std::string(0x40000, static_cast<char>(0xFF));
    StartDevice();
    OpenSheet();
    UncheckSingleRom();

    ScriptedMessageBoxes boxes({wxNO, wxYES});
    AddThroughDialog(erased);
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], wxString::FromUTF8(tavrin::content::kMsgRomNotValid.data(),
                                                   tavrin::content::kMsgRomNotValid.size()));
    EXPECT_EQ(m_page->Grid()->EntryCount(), 0u);
    EXPECT_EQ(Capacity(), (std::vector<wxString>{"128", "127", "256", "256"}));

    AddThroughDialog(erased);
    EXPECT_EQ(boxes.Texts().size(), 2u);
    ASSERT_EQ(m_page->Grid()->EntryCount(), 1u);
    EXPECT_EQ(m_page->Grid()->EntryCategory(0)->GetLabel(), "1. erased.smc (PG Used: 4)");
}

// A path typed or pasted into the file dialog's location entry is examined like a selected file:
// no question, and the entry holds the whole ROM.
TEST_F(ConstructorPageTest, ATypedOrPastedPathIsExaminedLikeASelectedFile)
{
    using quorvel::testing::ChooseBy;
    StartDevice();
    OpenSheet();
    UncheckSingleRom();
    ScriptedMessageBoxes boxes({}, wxYES);
    const ChooseBy ways[] = {ChooseBy::TypedPath, ChooseBy::PastedPath};
    for (std::size_t i = 0; i < std::size(ways); ++i)
    {
        SCOPED_TRACE(quorvel::testing::ChooseByName(ways[i]));
        AddThroughDialog(kSamples / "hirom-sample.smc", nullptr, ways[i]);
        EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front();
        ASSERT_EQ(m_page->Grid()->EntryCount(), i + 1);
        EXPECT_EQ(m_page->Grid()->EntryCategory(i)->GetLabel(),
                  wxString::Format("%zu. hirom-sample.smc (PG Used: 8)", i + 1));
        EXPECT_EQ(m_page->Grid()->EntryProperty(i, 6)->GetValueAsString(), "0x00080000");
    }
    EXPECT_EQ(Capacity(), (std::vector<wxString>{"128", "111", "256", "128"}));
}

// Single ROM: one Open takes the whole device.
TEST_F(ConstructorPageTest, SingleRomOpenTakesTheWholeDevice)
{
    StartDevice();
    OpenSheet();
    // Nothing planned yet: Write refuses and leaves the page usable.
    Click(Control(IDC_WRITE));
    EXPECT_TRUE(WaitFor([&] { return Text(IDC_CURRENT_ACTION) == "Nothing to write!"; }));
    EXPECT_TRUE(RunEnded());
    EXPECT_TRUE(Enabled(IDC_ADD));
    EXPECT_TRUE(Enabled(IDC_SINGLE_ROM));

    AddThroughDialog(kSamples / "lorom-sample.smc");
    EXPECT_EQ(Capacity(), (std::vector<wxString>{"128", "0", "256", "0"}));
    ASSERT_EQ(m_page->Grid()->EntryCount(), 1u);
    EXPECT_EQ(m_page->Grid()->EntryCategory(0)->GetLabel(), "1. lorom-sample.smc (PG Used: 128)");
    EXPECT_EQ(m_page->Grid()->EntryProperty(0, 8)->GetValueAsString(), "0x80");
}

// A write with verify of three games: the run disables the page, the clock runs, the device
// ends with the content, and the final time stays shown.
TEST_F(ConstructorPageTest, WriteWithVerifyCompletesAndKeepsItsTime)
{
    // Slow erases make the run last a few seconds, so the clock has time to show.
    StartDevice(std::chrono::milliseconds(60));
    OpenSheet();
    PlanThreeGames();

    // The picture for the docs: three games, the second one open.
    m_page->Grid()->Expand(m_page->Grid()->EntryCategory(1));
    ClickProperty(m_page->Grid(), m_page->Grid()->EntryProperty(1, 0));
    PumpEvents(200ms);
    wxString why;
    EXPECT_TRUE(tavrin::ui::SaveWindowPng(Sheet(), ScreenshotPath("quorvel-constructor.png"), &why))
        << why;

    Click(Control(IDC_VERIFY));
    ASSERT_TRUE(Checked(IDC_VERIFY));
    ASSERT_TRUE(Enabled(IDC_SINGLE_ROM));
    Click(Control(IDC_WRITE));
    // The caption and the enabling are two updates from the worker.
    ASSERT_TRUE(WaitFor([&] { return Caption(IDC_WRITE) == "Stop" && Enabled(IDC_WRITE); }));
    EXPECT_FALSE(Enabled(IDC_SINGLE_ROM));
    EXPECT_FALSE(Enabled(IDC_ADD));
    EXPECT_FALSE(Enabled(IDC_PLAN_GRID));

    ASSERT_TRUE(WaitFor([&] { return RunEnded(); }, 60s));
    EXPECT_EQ(Text(IDC_CURRENT_ACTION), "Write complite.");
    const wxString time = Text(IDC_ACTIONS_TIME);
    EXPECT_NE(time, "00:00:00");
    EXPECT_TRUE(Enabled(IDC_SINGLE_ROM)) << "enabled before the run, enabled after it";
    PumpEvents(1500ms);
    EXPECT_EQ(Text(IDC_ACTIONS_TIME), time) << "the clock stopped";

    const auto state = m_emulator->StateSnapshot();
    const auto menu = tavrin::menu::MenuImage();
    EXPECT_TRUE(std::equal(menu.begin(), menu.begin() + 64, state.flash.begin()));
    EXPECT_EQ(state.flash[tavrin::menu::kGamesListOffset], 3);
    std::ifstream lorom(kSamples / "lorom-sample.smc", std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(lorom), {}};
    ASSERT_EQ(bytes.size(), 0x40000u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), state.flash.begin() + 0x10000,
                           [](char a, std::uint8_t b)
                           { return static_cast<std::uint8_t>(a) == b; }));
    EXPECT_EQ(state.romMode, 0x0F);
}

TEST_F(ConstructorPageTest, StopAnsweredYesEndsTheWriteAndResetsTheClock)
{
    // Packets at the device's USB speed: the write takes seconds, time enough to stop it.
    StartDevice(std::chrono::milliseconds(60), tavrin::emu::Timing::Device);
    OpenSheet();
    PlanThreeGames();
    Click(Control(IDC_WRITE));
    ASSERT_TRUE(WaitFor([&] { return Caption(IDC_WRITE) == "Stop" && Enabled(IDC_WRITE); }));
    ASSERT_TRUE(WaitFor([&] { return Text(IDC_ACTIONS_TIME) != "00:00:00"; }));
    ASSERT_TRUE(WaitFor([&] { return Text(IDC_CURRENT_ACTION).StartsWith("Write"); }, 30s));

    ScriptedMessageBoxes boxes({wxNO, wxYES});
    Click(Control(IDC_WRITE)); // No: the run goes on
    EXPECT_EQ(m_page->RunState(), tavrin::runner::RunState::Running);
    EXPECT_TRUE(Enabled(IDC_WRITE));
    Click(Control(IDC_WRITE)); // Yes
    ASSERT_TRUE(WaitFor([&] { return RunEnded(); }, 30s));
    ASSERT_EQ(boxes.Texts().size(), 2u);
    EXPECT_EQ(boxes.Texts()[1], "STOP Current process, Are you sure?");
    EXPECT_EQ(Text(IDC_CURRENT_ACTION), "Write stopped.");
    EXPECT_EQ(Text(IDC_ACTIONS_TIME), "00:00:00");
    EXPECT_TRUE(Enabled(IDC_SINGLE_ROM));
    EXPECT_EQ(m_emulator->StateSnapshot().romMode, 0x00) << "a stopped write leaves the mode";
}

// Closing the window during a write asks first; on Yes the run is stopped at its next step and
// the window closes once the device is free.
TEST_F(ConstructorPageTest, ExitDuringAWriteStopsTheRunThenCloses)
{
    StartDevice(std::chrono::milliseconds(60), tavrin::emu::Timing::Device);
    OpenSheet();
    AddThroughDialog(kSamples / "plain-sample.smc");
    Click(Control(IDC_WRITE));
    // The erase holds the device.
    ASSERT_TRUE(WaitFor([&] { return Text(IDC_CURRENT_ACTION).StartsWith("Erasing sector"); }));

    ScriptedMessageBoxes boxes({wxYES});
    Sheet()->Close();
    ASSERT_TRUE(WaitFor([&] { return !Sheet()->IsShown(); }, 30s));
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_TRUE(WaitFor([&] { return RunEnded(); }));
    const wxString action = Text(IDC_CURRENT_ACTION);
    EXPECT_TRUE(action == "Erase stopped." || action == "Write stopped.") << action;
    EXPECT_EQ(Text(IDC_ACTIONS_TIME), "00:00:00");
}

} // namespace
