// SPDX-License-Identifier: GPL-3.0-or-later
// The Backups page in the real sheet under Xvfb, against the emulator holding menu content made
// by the content builder: what the page offers, when Process is ready, Browse's dialog and file
// checks, and transfers run to their end.
#include "backups.h"
#include "backups_test_support.h"
#include "device/device_link.h"
#include "resource.h"
#include "sheet_fixture.h"
#include "support/temp_dir.h"
#include "ui/screenshot.h"

#include <fstream>
#include <iterator>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

using namespace quorvel;
using namespace quorvel::backups_ids;
using namespace quorvel::testing;
using namespace tavrin::ui::testing;
using tavrin::device::CDeviceLink;
using Bytes = std::vector<std::uint8_t>;
using tavrin::backups::test::ReadFileBytes;
using tavrin::backups::test::WriteFileBytes;

namespace
{

// Drives the page through its controls and compares what it shows, and the bytes it moves, with
// the emulator's state. A test starts an emulator or leaves the device folder empty, then selects
// the tab, which makes the page read the device. Such reads run off the window thread with the
// page disabled, so the helpers wait until it is enabled again before a test looks at the
// controls. Browse opens no dialog here: a scripted chooser answers from a queue and logs what the
// page asked for.
constexpr int kBackupsTab = 1;

// Builds on SheetTest, whose sheet holds the page and whose device folder the emulator serves.
// m_answers feeds the page's file chooser and m_requests records what came in, in the order of the
// clicks.
class BackupsPageTest : public SheetTest
{
protected:
    void SetUp() override
    {
        SheetTest::SetUp();
        // The chooser is set for the class, not for one page, so the one it replaces is kept for
        // TearDown to put back. The lambda captures this fixture and must not outlive it.
        m_previous = CBackups::SetFileChooser(
            [this](wxWindow*, const BrowseRequest& request) -> std::optional<std::string>
            {
                m_requests.push_back(request);
                // An empty queue answers like a cancelled dialog, so a Browse without a scripted
                // answer still returns and is still logged.
                if (m_answers.empty())
                    return std::nullopt;
                auto answer = m_answers.front();
                m_answers.pop_front();
                return answer;
            });
        m_page = dynamic_cast<CBackups*>(m_sheet->GetPage(kBackupsTab));
        ASSERT_NE(m_page, nullptr);
    }
    void TearDown() override
    {
        CBackups::SetFileChooser(std::move(m_previous));
        m_emulator.reset();
        SheetTest::TearDown();
    }

    // Serves the menu content from the folder that the device setting names, which is how the page
    // finds it. Starting it does not tell the page: with the tab already selected, a test has to
    // refresh afterwards.
    void StartEmulator(tavrin::emu::InterpreterOptions options = {})
    {
        m_content = tavrin::backups::test::BuildMenuContent(tavrin::backups::test::StandardGames(),
                                                            m_files.Path());
        m_emulator =
            tavrin::backups::test::StartEmulator(DeviceRoot(), m_content, 0x0F, std::move(options));
        ASSERT_TRUE(m_emulator);
    }

    // The page is disabled while it reads the device.
    bool Reading() const { return !m_page->IsThisEnabled(); }
    // Returns at once if the page is enabled, so it has to follow a handler that has already
    // started its read; called sooner, it would let the test look at old values.
    void WaitForRead()
    {
        ASSERT_TRUE(WaitFor([&] { return !Reading(); }, 10s));
    }

    void SelectTab()
    {
        m_sheet->GetNotebook()->SetSelection(kBackupsTab);
        PumpEvents();
        WaitForRead();
    }
    void Refresh()
    {
        Click(Control<wxButton>(IDC_REFRESH));
        WaitForRead();
    }

    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros need a function returning
    // void. The id in the message tells which control was missing or of another type.
    template <typename T> T* Control(int id) const
    {
        auto* control = dynamic_cast<T*>(m_page->FindWindow(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }
    std::string Text(int id) const { return Control<wxTextCtrl>(id)->GetValue().utf8_string(); }
    // The control's own flag, which stays true while just the page around it is disabled.
    // wxWindow::IsEnabled takes the parents into account as well and would mix the two.
    bool Enabled(int id) const { return m_page->FindWindow(id)->IsThisEnabled(); }

    // SetSelection sends no event in wxWidgets, so the one a user's choice would cause is built
    // and processed here. ProcessWindowEvent runs the handler before it returns.
    void ChooseGame(int index)
    {
        auto* games = Control<wxChoice>(IDC_GAMES);
        games->SetSelection(index);
        wxCommandEvent event(wxEVT_CHOICE, IDC_GAMES);
        event.SetEventObject(games);
        event.SetInt(index);
        games->ProcessWindowEvent(event);
    }
    // As in ChooseGame, SetValue alone would not reach the handler. The wait at the end is for
    // "All memory content", whose handler reads the capacity from the device in the background.
    void Check(int id, bool value)
    {
        auto* box = Control<wxCheckBox>(id);
        box->SetValue(value);
        wxCommandEvent event(wxEVT_CHECKBOX, id);
        event.SetEventObject(box);
        event.SetInt(value);
        box->ProcessWindowEvent(event);
        WaitForRead();
    }
    // Browse answered with this file (none: cancelled).
    void Browse(std::optional<std::filesystem::path> file)
    {
        // The answer is queued before the click, since the chooser takes it while the click is
        // being handled.
        m_answers.push_back(file ? std::optional<std::string>(file->string()) : std::nullopt);
        Click(Control<wxButton>(IDC_BROWSE));
        PumpEvents();
    }
    // Process, then the end of the run.
    void Process()
    {
        Click(Control<wxButton>(IDC_PROCESS));
        // An idle run state alone is not enough: the window thread may still have to restore the
        // caption, and the link may still be open. A test that went on then could see half-updated
        // controls or find the device busy.
        ASSERT_TRUE(WaitFor(
            [&]
            {
                return m_page->RunState().load() == tavrin::runner::RunState::Idle &&
                       Control<wxButton>(IDC_PROCESS)->GetLabel() == "Process" &&
                       !CDeviceLink::IsBusy();
            }));
        PumpEvents();
    }

    // Cuts one game's Save RAM out of a snapshot. firstPage counts 2 KiB pages and kb counts KiB:
    // GameSram(3, 8) starts at byte 3 * 2048 = 6144 and ends before 6144 + 8192 = 14336.
    Bytes GameSram(std::uint32_t firstPage, std::uint32_t kb) const
    {
        const Bytes sram = m_emulator->StateSnapshot().sram;
        return Bytes(sram.begin() + firstPage * 2048, sram.begin() + firstPage * 2048 + kb * 1024);
    }

    CBackups* m_page = nullptr;
    tavrin::testing::TempDir m_files;
    Bytes m_content;
    std::unique_ptr<tavrin::emu::CEmulator> m_emulator;
    std::vector<BrowseRequest> m_requests;
    std::deque<std::optional<std::string>> m_answers;

private:
    CBackups::FileChooser m_previous;
};

} // namespace

TEST_F(BackupsPageTest, WithoutADeviceOrWithItBusy)
{
    SelectTab();
    EXPECT_TRUE(Control<wxRadioButton>(IDC_READ_SRAM)->GetValue());
    // Read SRAM is checked, yet without a device the label reads as for a file to read.
    EXPECT_EQ(Control<wxStaticText>(IDC_DIRECTION_LABEL)->GetLabel(), "Select file for read...");
    EXPECT_EQ(Text(IDC_CURRENT_ACTION), "");
    EXPECT_EQ(Text(IDC_ACTIONS_TIME), "00:00:00");
    // These controls depend on what a device read delivers, so they stay off; the next loop holds
    // the ones needed to try again.
    for (int id : {IDC_GAMES, IDC_ALL_MEMORY, IDC_DATA_SIZE, IDC_TARGET_FILE, IDC_BROWSE,
                   IDC_VERIFY, IDC_PROCESS})
        EXPECT_FALSE(Enabled(id)) << id;
    for (int id : {int{IDC_READ_SRAM}, int{IDC_WRITE_SRAM}, int{IDC_REFRESH}})
        EXPECT_TRUE(Enabled(id)) << id;

    StartEmulator();
    Click(Control<wxButton>(IDC_REFRESH));
    EXPECT_TRUE(WaitFor([&] { return Enabled(IDC_BROWSE); }));
    EXPECT_EQ(Control<wxStaticText>(IDC_DIRECTION_LABEL)->GetLabel(), "Select file for write...");

    CDeviceLink other; // another operation of the program holds the device
    // The open link makes the next refresh fail as busy, and the page then falls back to the
    // disabled controls and the label it had without a device.
    ASSERT_TRUE(other.Open(false));
    Click(Control<wxButton>(IDC_REFRESH));
    EXPECT_TRUE(WaitFor([&] { return Text(IDC_CURRENT_ACTION) == "Device busy"; }));
    EXPECT_FALSE(Enabled(IDC_BROWSE));
    EXPECT_EQ(Control<wxStaticText>(IDC_DIRECTION_LABEL)->GetLabel(), "Select file for read...");
    other.Close();
}

// A device that answers late: every read of the page's own (the games on a refresh, the
// capacity for "All memory content") runs off the window thread. The handler returns at once
// with the page disabled, the window goes on handling its events meanwhile, and the result
// shows once the device answered.
TEST_F(BackupsPageTest, ASlowDeviceIsReadWhileTheWindowGoesOn)
{
    using namespace std::chrono_literals;
    // Each case pairs a handler with the opcode whose reply the emulator holds back, so that the
    // delay falls into the very read the handler starts.
    const struct
    {
        const char* what;
        std::uint8_t lateOpcode;
        std::function<void()> start; // the handler, called as the window thread calls it
        std::function<bool()> shown; // the read's result is on the page
    } cases[] = {
        {"Refresh", tavrin::device::kOpReadFlash,
         [&]
         {
             // Processed directly instead of through a simulated click, so the test regains
             // control at the moment the handler returns, with the read still running.
             wxCommandEvent click(wxEVT_BUTTON, IDC_REFRESH);
             click.SetEventObject(Control<wxButton>(IDC_REFRESH));
             Control<wxButton>(IDC_REFRESH)->ProcessWindowEvent(click);
         },
         [&]
         {
             auto* games = Control<wxChoice>(IDC_GAMES);
             return games->GetCount() == 4u && games->GetString(0) == "GAME A" &&
                    games->GetSelection() == 0 && Text(IDC_DATA_SIZE) == "2" &&
                    Enabled(IDC_BROWSE) &&
                    Control<wxStaticText>(IDC_DIRECTION_LABEL)->GetLabel() ==
                        "Select file for write...";
         }},
        {"All memory content", tavrin::device::kOpQueryIdentity,
         [&]
         {
             auto* box = Control<wxCheckBox>(IDC_ALL_MEMORY);
             box->SetValue(true);
             wxCommandEvent click(wxEVT_CHECKBOX, IDC_ALL_MEMORY);
             click.SetEventObject(box);
             click.SetInt(1);
             box->ProcessWindowEvent(click);
         },
         [&] { return Text(IDC_DATA_SIZE) == "32"; }},
    };
    SelectTab(); // read without a device
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        tavrin::emu::InterpreterOptions late;
        // Half a second leaves room for the checks below while the read is pending, and stays far
        // under the 10 s limit of WaitForRead.
        late.faults.lateReply = tavrin::emu::LateReply{c.lateOpcode, 500ms};
        StartEmulator(late);
        // The checkbox case needs a page that already found its device. In the flash case the
        // refresh is itself the handler under test, so it must not run here.
        if (c.lateOpcode != tavrin::device::kOpReadFlash)
            Refresh(); // the games, read at once

        c.start();
        EXPECT_TRUE(Reading()) << "the page is disabled while the device is read";
        // In the checkbox case the size still belongs to the selected game, 2, and not to the
        // whole device, 32.
        EXPECT_FALSE(c.shown()) << "the handler returned before the device answered";
        // IsEnabled, unlike the Enabled helper, counts the disabled page above each control, which
        // is what blocks the user here.
        for (int id : {int{IDC_READ_SRAM}, int{IDC_WRITE_SRAM}, int{IDC_REFRESH}, int{IDC_GAMES},
                       int{IDC_BROWSE}})
            EXPECT_FALSE(m_page->FindWindow(id)->IsEnabled()) << id;

        // An event posted now is handled while the device still owes its answer.
        std::optional<bool> readingWhenHandled;
        wxTheApp->CallAfter([&] { readingWhenHandled = Reading(); });
        ASSERT_TRUE(WaitFor([&] { return readingWhenHandled.has_value(); }));
        EXPECT_TRUE(*readingWhenHandled);

        WaitForRead();
        EXPECT_TRUE(c.shown());
        EXPECT_TRUE(m_page->FindWindow(IDC_REFRESH)->IsEnabled());
        EXPECT_FALSE(CDeviceLink::IsBusy()) << "the read left its link open";
        // Stopped before the next pass: assigning a new emulator would start it while the old one
        // still served the same folder.
        m_emulator.reset();
    }
}

// An erased device and one whose last write did not finish offer no game and say which it is.
TEST_F(BackupsPageTest, ErasedOrUnfinishedContentOffersNoGame)
{
    const Bytes menu = tavrin::backups::test::BuildMenuContent(
        tavrin::backups::test::StandardGames(), m_files.Path());
    Bytes unfinished = menu; // the first packet erased, the rest of the write done
    std::fill_n(unfinished.begin(), 0x2000, std::uint8_t{0xFF});
    const struct
    {
        // What the emulator gets as its flash; the empty one in the first case is reported as
        // erased.
        Bytes flash;
        const char* text;
    } cases[] = {
        {{}, "Device content: erased"},
        {unfinished,
         "Device content: incomplete \u2014 the last write did not finish; write it again"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        m_emulator = tavrin::backups::test::StartEmulator(DeviceRoot(), c.flash, 0x0F);
        ASSERT_TRUE(m_emulator);
        SelectTab();
        // On the second pass the tab is already selected and selecting it may not read again, so
        // the click makes sure the new device is read.
        Click(Control<wxButton>(IDC_REFRESH));
        EXPECT_TRUE(WaitFor([&] { return Text(IDC_CURRENT_ACTION) == c.text; }))
            << Text(IDC_CURRENT_ACTION);
        EXPECT_EQ(Control<wxChoice>(IDC_GAMES)->GetCount(), 0u);
        EXPECT_FALSE(Enabled(IDC_PROCESS));
        m_emulator.reset();
    }
}

TEST_F(BackupsPageTest, ProcessIsReadyWithFileSizeAndGameAndReadsTheGame)
{
    StartEmulator();
    SelectTab();
    auto* games = Control<wxChoice>(IDC_GAMES);
    ASSERT_EQ(games->GetCount(), 4u);
    EXPECT_EQ(games->GetString(0), "GAME A");
    EXPECT_EQ(games->GetString(3), "GAME E");
    EXPECT_EQ(games->GetSelection(), 0);
    EXPECT_EQ(Text(IDC_DATA_SIZE), "2");
    EXPECT_FALSE(Control<wxCheckBox>(IDC_VERIFY)->IsShown());
    EXPECT_FALSE(Enabled(IDC_PROCESS)) << "no file yet";

    // Position 2 is GAME C, as the proposed file name below confirms; its Save RAM is 8 KiB, where
    // GAME A has 2.
    ChooseGame(2);
    EXPECT_EQ(Text(IDC_DATA_SIZE), "8");
    // 0x206000 plus three 2 KiB pages (0x1800), the same offset that GameSram(3, 8) uses below.
    EXPECT_EQ(m_page->State().m_dwSramAddr, 0x207800u);

    Browse(std::nullopt); // cancelled: no file, still not ready
    EXPECT_FALSE(Enabled(IDC_PROCESS));
    ASSERT_EQ(m_requests.size(), 1u);
    // Reading Save RAM produces a file, so the page asks for a save dialog, not an open one.
    EXPECT_FALSE(m_requests[0].open);
    EXPECT_EQ(m_requests[0].name, "GAME C");
    EXPECT_EQ(m_requests[0].extension, "srm");
    EXPECT_EQ(m_requests[0].filter, "Save RAM files (*.srm)|*.srm|All files (*.*)|*.*||");

    const auto file = m_files.Path() / "GAME C.srm";
    // The file does not exist yet; as the target of a read it is taken without a size check.
    Browse(file);
    EXPECT_EQ(Text(IDC_TARGET_FILE), "GAME C.srm");
    EXPECT_TRUE(Enabled(IDC_PROCESS));

    // All memory: the list hides, the size is the device's, the proposed name "content".
    Check(IDC_ALL_MEMORY, true);
    EXPECT_FALSE(games->IsShown());
    EXPECT_EQ(Text(IDC_DATA_SIZE), "32");
    // This cancelled Browse keeps the file chosen before, so Process stays ready.
    Browse(std::nullopt);
    EXPECT_EQ(m_requests.back().name, "content");
    EXPECT_TRUE(Enabled(IDC_PROCESS));
    Check(IDC_ALL_MEMORY, false);
    EXPECT_EQ(Text(IDC_DATA_SIZE), "8");

    Process();
    EXPECT_EQ(Text(IDC_CURRENT_ACTION), "Read complite...");
    EXPECT_EQ(Text(IDC_ACTIONS_TIME), "00:00:00");
    EXPECT_EQ(Control<wxGauge>(IDC_PROGRESS)->GetValue(), 0);
    EXPECT_EQ(ReadFileBytes(file), GameSram(3, 8));
    EXPECT_TRUE(Enabled(IDC_PROCESS)) << "the same transfer can run again";

    wxString why;
    EXPECT_TRUE(tavrin::ui::SaveWindowPng(m_sheet, ScreenshotPath("quorvel-backups.png"), &why))
        << why;

    // Another run of the program holds the device: the transfer ends at once and the controls
    // stay disabled until a refresh finds the device.
    {
        CDeviceLink other;
        ASSERT_TRUE(other.Open(false));
        // Clicked directly, because the Process helper also waits for a free device link and
        // `other` keeps one open.
        Click(Control<wxButton>(IDC_PROCESS));
        EXPECT_TRUE(WaitFor(
            [&]
            {
                return Text(IDC_CURRENT_ACTION) == "Device Busy by another process!" &&
                       m_page->RunState().load() == tavrin::runner::RunState::Idle;
            }));
        PumpEvents();
        EXPECT_FALSE(Enabled(IDC_PROCESS));
        EXPECT_EQ(Control<wxButton>(IDC_PROCESS)->GetLabel(), "Process");
        other.Close();
    }
    // The file, size and game outlast the busy run, so finding the device again is enough to make
    // Process ready.
    Click(Control<wxButton>(IDC_REFRESH));
    EXPECT_TRUE(WaitFor([&] { return Enabled(IDC_PROCESS); }));

    // Browse with no game selected clears the game bit, in every mode.
    games->SetSelection(wxNOT_FOUND);
    Browse(file);
    EXPECT_FALSE(Enabled(IDC_PROCESS));
}

TEST_F(BackupsPageTest, WriteSramChecksTheFileAndWritesWithVerify)
{
    StartEmulator();
    SelectTab();
    Click(Control<wxRadioButton>(IDC_WRITE_SRAM));
    // Verify appearing shows that the click was handled; without this, WaitForRead could return
    // before the read had begun.
    EXPECT_TRUE(WaitFor([&] { return Control<wxCheckBox>(IDC_VERIFY)->IsShown(); }));
    WaitForRead();
    EXPECT_EQ(Control<wxStaticText>(IDC_DIRECTION_LABEL)->GetLabel(), "Select file for read...");
    EXPECT_EQ(Text(IDC_DATA_SIZE), "2"); // GAME A

    WriteFileBytes(m_files.Path() / "zero.srm", Bytes(0, 0));
    // GAME A holds 2 KiB, so 2049 bytes is one too many and the 2048 of good.srm fit exactly.
    WriteFileBytes(m_files.Path() / "large.srm", Bytes(2049, 0x11));
    WriteFileBytes(m_files.Path() / "good.srm", Bytes(2048, 0x6C));
    const struct
    {
        const char* name;
        const char* message;
    } refused[] = {
        {"zero.srm", "File \"zero.srm\" has ZERO size!"},
        {"large.srm", "File \"large.srm\" is to large"},
        {"missing.srm", "Can't receive file \"missing.srm\" size, or file is to large"},
    };
    for (const auto& r : refused)
    {
        // Made anew for each file, so Texts() holds the messages of this Browse alone.
        ScriptedMessageBoxes boxes({wxOK});
        Browse(m_files.Path() / r.name);
        ASSERT_EQ(boxes.Texts().size(), 1u) << r.name;
        EXPECT_EQ(boxes.Texts()[0], r.message);
        EXPECT_EQ(Text(IDC_TARGET_FILE), "");
        EXPECT_FALSE(Enabled(IDC_PROCESS)) << r.name;
    }
    EXPECT_TRUE(m_requests.back().open);

    Browse(m_files.Path() / "good.srm");
    EXPECT_EQ(Text(IDC_TARGET_FILE), "good.srm");
    ASSERT_TRUE(Enabled(IDC_PROCESS));
    Check(IDC_VERIFY, true);
    Process();
    EXPECT_EQ(Text(IDC_CURRENT_ACTION), "Write complite...");
    // GAME A starts at page 0, and its 2 KiB must now hold the file's bytes.
    EXPECT_EQ(GameSram(0, 2), Bytes(2048, 0x6C));
}

// GTK's fonts are larger than the template assumes: the longest texts the page shows must fit.
TEST_F(BackupsPageTest, FieldsNeverClipTheirLongestTexts)
{
    SelectTab();
    const wxRect pageRect = m_page->GetScreenRect();
    const struct
    {
        int id;
        const char* text;
    } longest[] = {
        {IDC_CURRENT_ACTION, "Verify error: Packet: 0x00000F, Addr:0x07FF. Result [FF]!=[FF]"},
        {IDC_ACTIONS_TIME, "000:00:00"},
    };
    for (const auto& l : longest)
    {
        auto* field = Control<wxTextCtrl>(l.id);
        // ChangeValue sends no text event, so no handler reacts to the sample text.
        field->ChangeValue(l.text);
        // The client area leaves out the border, so this compares the text with the room it really
        // has.
        EXPECT_GE(field->GetClientSize().x, field->GetTextExtent(l.text).x) << l.text;
        EXPECT_TRUE(pageRect.Contains(field->GetScreenRect())) << l.text;
    }
    auto* label = Control<wxStaticText>(IDC_DIRECTION_LABEL);
    EXPECT_GE(label->GetSize().x, label->GetTextExtent("Select file for write...").x);
    wxWindow* headline = m_page->FindWindow(IDC_HEADLINE);
    EXPECT_GE(headline->GetSize().x, headline->GetBestSize().x);
    EXPECT_EQ(headline->GetForegroundColour(), wxColour(0, 70, 213));
    EXPECT_EQ(m_page->GetBackgroundColour(), *wxWHITE);
    for (int id : {int{IDC_PROCESS}, int{IDC_BROWSE}, int{IDC_REFRESH}, int{IDC_VERIFY}})
        EXPECT_TRUE(pageRect.Contains(m_page->FindWindow(id)->GetScreenRect())) << id;
}
