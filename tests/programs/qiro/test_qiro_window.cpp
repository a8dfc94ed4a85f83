// SPDX-License-Identifier: GPL-3.0-or-later
// The QIRO window under X: its controls per start switch, its layout, and its buttons against
// the emulator.
#include "console_fakes.h"
#include "console_text.h"
#include "emulator/emulator.h"
#include "gui_test.h"
#include "qiro_dlg.h"
#include "settings/settings.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "ui/screenshot.h"
#include "ui/x11_windows.h"
#include "x11_close.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <signal.h>
#include <thread>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

namespace tavrin::qiro
{
namespace
{

using tavrin::testing::ScopedSetting;
using tavrin::testing::TempDir;
using namespace tavrin::ui::testing;

// A modal box blocks its caller: while alive, a timer inside the box's loop hands the first
// modal dialog other than the console to answer, once.
class ModalBoxAnswerer
{
public:
    ModalBoxAnswerer(wxWindow* console, std::function<void(wxDialog&)> answer)
    {
        // The handler keeps its own copies of console and answer, as the constructor's parameters
        // are gone by the time it runs. Whatever answer itself captured by reference must outlive
        // this object.
        m_timer.Bind(wxEVT_TIMER,
                     [this, console, answer](wxTimerEvent&)
                     {
                         for (wxWindow* top : wxTopLevelWindows)
                         {
                             auto* box = dynamic_cast<wxDialog*>(top);
                             // The console is a dialog too and may be modal itself, so it is
                             // excluded by address.
                             if (box && box != console && box->IsModal())
                             {
                                 // Stopped before the call: answer may process events, and another
                                 // tick in there would answer the box a second time.
                                 m_timer.Stop();
                                 answer(*box);
                                 // Leaves the loop at once, because the answer may have closed the
                                 // box and changed the list being walked.
                                 return;
                             }
                         }
                     });
        // Repeats every 20 ms, since the box does not exist yet. The answerer has to be created
        // before the call that opens the box, which does not return until the box is closed.
        m_timer.Start(20);
    }

private:
    // A timer stops when it is destroyed, so no tick can reach an answerer that is gone.
    wxTimer m_timer;
};

// The texts of a box's static texts and buttons, in their order.
void ReadBox(wxDialog& box, wxString& text, std::vector<wxString>& buttons)
{
    // Children come in the order of their creation. Button labels are collected, while a later
    // static text replaces an earlier one, so this suits boxes with one text.
    for (wxWindow* child : box.GetChildren())
    {
        if (dynamic_cast<wxButton*>(child))
            buttons.push_back(child->GetLabel());
        else if (dynamic_cast<wxStaticText*>(child))
            text = child->GetLabel();
    }
}

// Holds a real console window and, for the tests that need a device, an emulator on a temporary
// bus folder. Clicks take effect through the event loop, so the tests wait for a result to appear
// instead of reading it right after the click.
class QiroWindowTest : public ::testing::Test
{
protected:
    // The setting is built from the path of m_root, which therefore has to be declared first.
    QiroWindowTest() : m_device(settings::kDeviceDir, (m_root.Path() / "bus").string()) {}

    void StartEmulator()
    {
        emu::EmulatorOptions options;
        options.root = m_root.Path() / "bus";
        options.log = [this](const std::string& line)
        {
            std::lock_guard lock(m_logMutex);
            // Only the latest command is kept, without its pid: "pid 42: chip id" becomes "chip
            // id".
            m_lastCommand = line.substr(line.find(": ") + 2);
        };
        m_emulator = std::make_unique<emu::CEmulator>(std::move(options));
        std::string error;
        ASSERT_TRUE(m_emulator->Start(error)) << error;
    }

    std::string LastCommand()
    {
        std::lock_guard lock(m_logMutex);
        return m_lastCommand;
    }

    // A shown console whose questions the test answers.
    CQiroDlg& OpenConsole(StartMode mode)
    {
        // Created with new because wxWidgets deletes windows itself, after Destroy().
        m_dialog = new CQiroDlg(nullptr, mode, m_files);
        auto prompts = std::make_unique<qiro::testing::ScriptedPrompts>();
        // The address is taken before the move hands the prompts over to the dialog. The test goes
        // on using it to set answers and read messages.
        m_prompts = prompts.get();
        m_dialog->SetPrompts(std::move(prompts));
        m_dialog->Show();
        // X shows a window some time after Show(), so wait before anything is clicked. This is an
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(WaitForMapped("QIRO"));
        PumpEvents();
        return *m_dialog;
    }

    ~QiroWindowTest() override
    {
        // Destroy() may put off the deletion to the event loop. Pumping events here lets it happen
        // while the emulator and the other members still exist.
        if (m_dialog)
            m_dialog->Destroy();
        PumpEvents();
    }

    wxString Answer() const
    {
        // Valid only while a console is open. The cast relies on this id belonging to a text
        // control.
        return static_cast<wxTextCtrl*>(m_dialog->FindWindow(IDC_ANSWER))->GetValue();
    }
    wxTextCtrl* PointerBox() const
    {
        return static_cast<wxTextCtrl*>(m_dialog->FindWindow(IDC_POINTER));
    }

    TempDir m_root;
    ScopedSetting m_device;
    ConsoleFiles m_files{m_root.Path() / "temp2.bin", m_root.Path() / "sample.srm"};
    std::mutex m_logMutex;
    std::string m_lastCommand;
    // After what its log callback writes to: destroyed first, so its thread has stopped.
    std::unique_ptr<emu::CEmulator> m_emulator;
    // Null while no console is open. A test that destroys the dialog itself must reset this, or
    // the destructor would destroy it again.
    CQiroDlg* m_dialog = nullptr;
    // Owned by the dialog, so it must not be used after the dialog is destroyed.
    qiro::testing::ScriptedPrompts* m_prompts = nullptr;
};

TEST_F(QiroWindowTest, ControlsAndTheirStartStatePerSwitch)
{
    for (StartMode mode : {StartMode::Normal, StartMode::Debug, StartMode::FullDebug})
    {
        SCOPED_TRACE(static_cast<int>(mode));
        // Never shown, so it can live on the stack and there is no need to wait for the X server.
        CQiroDlg dialog(nullptr, mode, m_files);
        EXPECT_EQ(dialog.GetTitle(), "QIRO");
        for (const ControlRow& control : kControls)
        {
            SCOPED_TRACE(control.id);
            wxWindow* window = dialog.FindWindow(control.id);
            ASSERT_NE(window, nullptr);
            // The window is held against the same function that the table's own tests check, so
            // this shows that the dialog follows the table in each mode.
            EXPECT_EQ(window->IsEnabled(), IsControlEnabled(control, mode));
            if (control.kind == ControlKind::Button || control.kind == ControlKind::CheckBox)
            {
                EXPECT_EQ(window->GetLabel().utf8_string(), control.text);
            }
        }
        auto* pointer = static_cast<wxTextCtrl*>(dialog.FindWindow(IDC_POINTER));
        EXPECT_EQ(pointer->GetValue(), "00000000");
        auto* modes = static_cast<wxChoice*>(dialog.FindWindow(IDC_MODE_LIST));
        // An ASSERT, because the loop below would otherwise ask for entries that do not exist.
        ASSERT_EQ(modes->GetCount(), kModeList.size());
        for (unsigned i = 0; i < kModeList.size(); ++i)
            EXPECT_EQ(modes->GetString(i).utf8_string(), kModeList[i]);
        EXPECT_EQ(modes->GetSelection(), 0);
        EXPECT_FALSE(
            static_cast<wxCheckBox*>(dialog.FindWindow(IDC_READ_SRAM_INTO_FILE))->GetValue());
        auto* answer = static_cast<wxTextCtrl*>(dialog.FindWindow(IDC_ANSWER));
        EXPECT_TRUE(answer->IsMultiLine());
        EXPECT_FALSE(answer->IsEditable());
        EXPECT_TRUE(answer->IsEmpty());
        EXPECT_NE(dialog.FindWindow(IDM_ABOUTBOX), nullptr);
        EXPECT_TRUE(dialog.GetIcons().GetIcon(32).IsOk());
    }
}

TEST_F(QiroWindowTest, AboutShowsTheVersion)
{
    CQiroDlg& dialog = OpenConsole(StartMode::Normal);
    wxString title;
    wxString text;
    std::vector<wxString> buttons;
    // Must exist before the click, as the About box blocks in its own event loop until somebody
    // ends it.
    ModalBoxAnswerer answerer(&dialog,
                              [&](wxDialog& box)
                              {
                                  title = box.GetTitle();
                                  ReadBox(box, text, buttons);
                                  box.EndModal(wxID_OK);
                              });
    Click(dialog.FindWindow(IDM_ABOUTBOX));
    // The title is filled by the answer, so an empty one means that no box has been seen yet.
    EXPECT_TRUE(WaitFor([&] { return !title.empty(); }));
    EXPECT_EQ(title, "About QIRO");
    EXPECT_EQ(text.utf8_string(), kAboutText);
    EXPECT_EQ(buttons, std::vector<wxString>{"OK"});
}

TEST_F(QiroWindowTest, OkAndCancelCloseTheConsole)
{
    for (ControlId id : {IDOK, IDCANCEL})
    {
        SCOPED_TRACE(id);
        CQiroDlg& dialog = OpenConsole(StartMode::Normal);
        Click(dialog.FindWindow(id));
        EXPECT_TRUE(WaitFor([&] { return !dialog.IsShown(); }));
        // The buttons only hide the console and the object lives on. It is destroyed here and the
        // pointer cleared, so that the next pass starts with a new window.
        m_dialog->Destroy();
        m_dialog = nullptr;
        PumpEvents();
    }
}

// The verify question of Upload: Abort, Retry and Ignore in that order; Escape aborts.
TEST_F(QiroWindowTest, VerifyQuestionOffersAbortRetryIgnore)
{
    CQiroDlg& dialog = OpenConsole(StartMode::FullDebug);
    // These are the prompts with real boxes, not the scripted ones that OpenConsole gave the
    // dialog. They are called directly, so no emulator is needed.
    WxConsolePrompts prompts(&dialog);
    struct Case
    {
        int press; // a button id, or WXK_ESCAPE
        VerifyChoice choice;
    };
    const Case cases[] = {{wxID_ABORT, VerifyChoice::Abort},
                          {wxID_RETRY, VerifyChoice::Retry},
                          {wxID_IGNORE, VerifyChoice::Ignore},
                          {WXK_ESCAPE, VerifyChoice::Abort}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.press);
        wxString text;
        std::vector<wxString> buttons;
        // An answerer serves one box only, so each case gets its own.
        ModalBoxAnswerer answerer(&dialog,
                                  [&](wxDialog& box)
                                  {
                                      ReadBox(box, text, buttons);
                                      if (c.press == WXK_ESCAPE)
                                      {
                                          // wxWidgets dialogs handle Escape in the char hook
                                          // event. Sending it straight to the box makes the test
                                          // independent of the keyboard focus.
                                          wxKeyEvent key(wxEVT_CHAR_HOOK);
                                          key.m_keyCode = WXK_ESCAPE;
                                          box.GetEventHandler()->ProcessEvent(key);
                                          return;
                                      }
                                      wxWindow* button = box.FindWindow(c.press);
                                      // The event carries the button's id and object as a real
                                      // click would, which is what the box's handler gets to work
                                      // with.
                                      wxCommandEvent click(wxEVT_BUTTON, c.press);
                                      click.SetEventObject(button);
                                      button->GetEventHandler()->ProcessEvent(click);
                                  });
        // Blocks until the answerer has dealt with the box, so text and buttons are filled when
        // the checks below run.
        EXPECT_EQ(prompts.AskVerifyFailure("Error AT: 0x800, pos 0x900, 12!=13"), c.choice);
        EXPECT_EQ(buttons, (std::vector<wxString>{"&Abort", "&Retry", "&Ignore"}));
        EXPECT_EQ(text, "Error AT: 0x800, pos 0x900, 12!=13");
    }
}

// GTK's fonts are larger than the console's template assumed: every text must still fit.
TEST_F(QiroWindowTest, NoTextIsClipped)
{
    CQiroDlg& dialog = OpenConsole(StartMode::FullDebug);
    for (wxWindow* child : dialog.GetChildren())
    {
        if (!dynamic_cast<wxButton*>(child) && !dynamic_cast<wxCheckBox*>(child) &&
            !dynamic_cast<wxStaticText*>(child) && !dynamic_cast<wxChoice*>(child))
            continue;
        SCOPED_TRACE(child->GetLabel().utf8_string());
        // The best size is what a control needs for its label in the current font, so a smaller
        // actual size would cut the text.
        EXPECT_GE(child->GetSize().x, child->GetBestSize().x);
        EXPECT_GE(child->GetSize().y, child->GetBestSize().y);
    }
    wxTextCtrl* pointer = PointerBox();
    // The best size of a text box says nothing about its contents, so the width is measured with
    // eight D, a wide hexadecimal digit, for the longest pointer the box takes.
    EXPECT_GE(pointer->GetClientSize().x, pointer->GetTextExtent("DDDDDDDD").x);
    const wxSize client = dialog.GetClientSize();
    // Controls enlarged for their texts must not run over the edge of the window either.
    for (wxWindow* child : dialog.GetChildren())
        EXPECT_TRUE(wxRect(client).Contains(child->GetRect())) << child->GetLabel().utf8_string();
}

TEST_F(QiroWindowTest, SecDevIdShowsTheChipIdentifier)
{
    StartEmulator();
    CQiroDlg& dialog = OpenConsole(StartMode::Normal);
    Click(dialog.FindWindow(IDC_SEC_DEVID));
    // The answer appears only after the device has replied, so it is polled for. It is also in
    // place before the screenshot is taken.
    ASSERT_TRUE(WaitFor([&] { return Answer() == "0x5F 0x20 Size:0x0002 "; })) << Answer();
    EXPECT_TRUE(m_prompts->messages.empty());

    wxString error;
    EXPECT_TRUE(ui::SaveWindowPng(&dialog, ScreenshotPath("qiro.png"), &error)) << error;
}

TEST_F(QiroWindowTest, PointerButtonsTakeTheBoxText)
{
    StartEmulator();
    CQiroDlg& dialog = OpenConsole(StartMode::Normal);
    PointerBox()->SetValue("00010000");
    Click(dialog.FindWindow(IDC_SEC_READ)); // the typed text does not count yet
    ASSERT_TRUE(WaitFor([&] { return LastCommand().starts_with("read flash 0x000000"); }))
        << LastCommand();
    // The button takes the typed 0x00010000 and adds 0x10000 to it, so the box shows 00020000, and
    // the next read starts at that address.
    Click(dialog.FindWindow(IDC_INC_POINTER));
    ASSERT_TRUE(WaitFor([&] { return PointerBox()->GetValue() == "00020000"; }));
    Click(dialog.FindWindow(IDC_SEC_READ));
    EXPECT_TRUE(WaitFor([&] { return LastCommand().starts_with("read flash 0x020000"); }))
        << LastCommand();
    // Above the largest pointer: the value is clamped, and the box is rewritten with what was
    // really set.
    PointerBox()->SetValue("FFFFFFFF");
    Click(dialog.FindWindow(IDC_SET_POINTER));
    EXPECT_TRUE(WaitFor([&] { return PointerBox()->GetValue() == "7FFFFFFF"; }));

    // Typing stops at eight characters.
    PressKey(PointerBox(), WXK_DELETE); // the focused box has its text selected
    ASSERT_TRUE(WaitFor([&] { return PointerBox()->IsEmpty(); })) << PointerBox()->GetValue();
    wxUIActionSimulator().Text("1234567890");
    EXPECT_TRUE(WaitFor([&] { return PointerBox()->GetValue().size() >= 8; }));
    PumpEvents(200ms); // let the last two keys arrive too
    EXPECT_EQ(PointerBox()->GetValue(), "12345678");
}

// Each button reaches its command; the ones never enabled are wired all the same.
TEST_F(QiroWindowTest, EveryButtonSendsItsCommand)
{
    StartEmulator();
    CQiroDlg& dialog = OpenConsole(StartMode::FullDebug);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Upload opens it.
    std::ofstream(m_root.Path() / "game.smc") << std::string(100, 'G');
    m_prompts->uploadFile = m_root.Path() / "game.smc";
    m_prompts->downloadFile = m_root.Path() / "download.smc";

    struct Case
    {
        ControlId id;
        const char* command; // start of the emulator's log line of the last command
    };
    // The last command of each button counts. Upload ends with the read that verifies its only
    // chunk, as 100 bytes fill no more than one, and Download ends with the read of the last
    // 0x1000 bytes below 4 MiB.
    const Case cases[] = {
        {IDC_ROM_READY, "status"},
        {IDC_SEC_ERASE, "erase sector 0x000000"},
        {IDC_SEC_WRITE, "write flash"},
        {IDC_SEC_READ, "read flash"},
        {IDC_SEC_RREAD, "read save ram"},
        {IDC_SEC_DEVID, "chip id"},
        {IDC_SET_HI_LO, "rom mode"},
        {IDC_ERASE, "status"},
        {IDC_UPLOAD, "read flash 0x000000"},
        {IDC_DOWNLOAD, "read flash 0x3FF000"},
        {IDC_FIRMWARE_A, "identity"},
        {IDC_SEC_RWRITE, "write save ram 0x237F00"},
        {IDC_TEST, "identity"},
    };
    std::ofstream(m_files.saveRamSample) << "sample";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        {
            std::lock_guard lock(m_logMutex);
            // Without this, a line left by the previous button could satisfy the wait before the
            // new command has arrived.
            m_lastCommand.clear();
        }
        wxWindow* button = dialog.FindWindow(c.id);
        // A disabled button does not react to a click, so for those the event is handed to the
        // dialog directly, which still runs the handler.
        if (button->IsEnabled())
        {
            Click(button);
        }
        else
        {
            wxCommandEvent event(wxEVT_BUTTON, c.id);
            event.SetEventObject(button);
            dialog.ProcessWindowEvent(event);
        }
        EXPECT_TRUE(WaitFor([&] { return LastCommand().starts_with(c.command); })) << LastCommand();
    }
    // Checked after the loop because the last read is logged before the file is finished. By now
    // later commands have run, so the download is over.
    EXPECT_TRUE(std::filesystem::exists(m_root.Path() / "download.smc"));
    // Upload is the only one of these commands that reports with a message; an error from any
    // other would show up here.
    EXPECT_EQ(m_prompts->messages, std::vector<std::string>{"Write OK!"});

    // With the check box set, SEC_RREAD dumps the Save RAM.
    Click(dialog.FindWindow(IDC_READ_SRAM_INTO_FILE));
    // The command looks at the check box when it starts, so the mark must be set before the next
    // click.
    ASSERT_TRUE(WaitFor(
        [&] {
            return static_cast<wxCheckBox*>(dialog.FindWindow(IDC_READ_SRAM_INTO_FILE))->GetValue();
        }));
    Click(dialog.FindWindow(IDC_SEC_RREAD));
    // The dump leaves the pointer at this value, so the test waits for it before it looks at the
    // file, which must hold 0x8000 (32768) bytes.
    EXPECT_TRUE(WaitFor([&] { return PointerBox()->GetValue() == "00238100"; }));
    EXPECT_EQ(std::filesystem::file_size(m_files.saveRamDump), 32768u);

    // Comes last, because the device leaves the bus for its boot loader and no further command
    // could reach it.
    Click(dialog.FindWindow(IDC_BOOTLOAD));
    EXPECT_TRUE(WaitFor([&] { return m_emulator->Finished(); }));
    EXPECT_EQ(Answer().utf8_string(), kMsgBootLoader);
}

// The program itself: it shows the console and ends with it, with exit status 0.
TEST(QiroProgram, EndsWhenTheConsoleIsClosed)
{
    // The program is a process of its own, so its window is found and closed through a separate X
    // connection and not through wxWidgets.
    ui::X11Display x11;
    ASSERT_TRUE(x11.Valid());
    tavrin::testing::SpawnedProgram qiro({QIRO_PROGRAM});
    ASSERT_TRUE(qiro.Started());

    std::vector<ui::XWindowId> windows;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (windows.empty() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(20ms);
        windows = x11.FindViewableTopLevels("QIRO");
    }
    // Exactly one window may carry this title, so a console left open by another test on the same
    // display would make this fail.
    ASSERT_EQ(windows.size(), 1u);

    ASSERT_TRUE(qiro::testing::RequestClose(x11, windows[0]));
    // The status must be 0: a program that ends with another status fails here just like one that
    // keeps running for 15 seconds.
    EXPECT_EQ(qiro.WaitExit(15s), std::optional<int>(0)) << "still running after the close request";
}

} // namespace
} // namespace tavrin::qiro
