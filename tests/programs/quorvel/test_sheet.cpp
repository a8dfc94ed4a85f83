// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_link.h"
#include "resource.h"
#include "sheet_fixture.h"
#include "sheet_page.h"
#include "stoper.h"
#include "support/scripted_peer.h"
#include "ui/screenshot.h"

#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/timer.h>

using namespace quorvel;
using namespace quorvel::testing;
using namespace tavrin::ui::testing;
using tavrin::device::CDeviceLink;

namespace
{

// Drives the real sheet window through its fixture and checks its pages, its single Exit button
// and the guard that decides whether a close goes ahead. With no device link open, a close request
// hides the sheet at once. With one open, the guard asks first, and a Yes puts up a waiting panel
// until the link is closed. Those tests pair a scripted peer with a link held by the test itself,
// and scripted message boxes both answer the question and record its text. The two helpers look at
// direct children only.
std::vector<wxButton*> VisibleButtons(wxWindow* window)
{
    std::vector<wxButton*> buttons;
    for (wxWindow* child : window->GetChildren())
    {
        if (auto* button = dynamic_cast<wxButton*>(child); button && button->IsShown())
            buttons.push_back(button);
    }
    return buttons;
}

// Adds one for each direct child that is a CStoper, hidden or shown, so a second panel is counted
// even if it never became visible.
int StoperCount(wxWindow* sheet)
{
    int count = 0;
    for (wxWindow* child : sheet->GetChildren())
        count += dynamic_cast<CStoper*>(child) != nullptr;
    return count;
}

} // namespace

TEST_F(SheetTest, ThreePagesInOrderOneExitButtonAnIconAndAMinimizeBox)
{
    EXPECT_EQ(m_sheet->GetTitle(), "Quorvel");
    wxNotebook* book = m_sheet->GetNotebook();
    ASSERT_EQ(book->GetPageCount(), 3u);
    EXPECT_EQ(book->GetPageText(0), "ROM MakeUP/Constructor");
    EXPECT_EQ(book->GetPageText(1), "ROM/SaveRAM Backups");
    EXPECT_EQ(book->GetPageText(2), "Tavrin Device Info");
    EXPECT_EQ(book->GetSelection(), 0);

    // Buttons on the notebook's pages are not direct children of the sheet, so they do not count
    // here.
    const auto buttons = VisibleButtons(m_sheet);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]->GetLabel(), "E&xit");
    EXPECT_EQ(buttons[0]->GetId(), wxID_CANCEL);

    EXPECT_TRUE(m_sheet->HasFlag(wxMINIMIZE_BOX));
    EXPECT_TRUE(m_sheet->GetIcon().IsOk());
    EXPECT_FALSE(m_sheet->GetIcons().IsEmpty());
}

// Exit, Escape and the close box (what Alt+F4 asks for too) reach the same guard.
TEST_F(SheetTest, EveryWayOfClosingClosesWithoutAQuestionWhileNoLinkIsOpen)
{
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Exit button", [&] { Click(VisibleButtons(m_sheet).at(0)); }},
        {"Escape", [&] { PressKey(m_sheet, WXK_ESCAPE); }},
        {"close box", [&] { m_sheet->Close(); }},
    };
    for (const auto& [name, close] : ways)
    {
        SCOPED_TRACE(name);
        // A fresh recorder for each way of closing, so a question asked by one cannot be blamed on
        // the next.
        ScriptedMessageBoxes boxes({}, wxNO);
        m_sheet->Show();
        ASSERT_TRUE(WaitForMapped("Quorvel"));
        close();
        EXPECT_TRUE(WaitFor([&] { return !m_sheet->IsShown(); }));
        EXPECT_TRUE(boxes.Texts().empty());
    }
}

TEST_F(SheetTest, WithALinkOpenTheGuardAsksWaitsWithThePanelAndClosesAfterRelease)
{
    // The peer comes before the link, since Open needs a device under DeviceRoot().
    tavrin::testing::ScriptedPeer peer(DeviceRoot());
    CDeviceLink link; // another operation of the program holding the device
    ASSERT_TRUE(link.Open(false));

    // The answers are used in order: No for the Close() below, Yes for the Escape after it.
    ScriptedMessageBoxes boxes({wxNO, wxYES});
    m_sheet->Close();
    PumpEvents();
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], "Software now working with Tavrin Device! EXIT, Are you sure?");
    EXPECT_TRUE(m_sheet->IsShown()) << "No keeps the sheet";
    // A No leaves no waiting state and no panel behind, so the next request starts over with the
    // question.
    EXPECT_FALSE(m_sheet->IsWaitingForDevice());
    EXPECT_EQ(m_sheet->GetStoper(), nullptr);

    PressKey(m_sheet, WXK_ESCAPE); // Yes this time
    ASSERT_TRUE(WaitFor([&] { return boxes.Texts().size() == 2; }));
    EXPECT_TRUE(m_sheet->IsWaitingForDevice());
    ASSERT_NE(m_sheet->GetStoper(), nullptr);
    EXPECT_TRUE(m_sheet->GetStoper()->IsShown());
    // Over the page, inside the sheet.
    EXPECT_TRUE(m_sheet->GetScreenRect().Contains(m_sheet->GetStoper()->GetScreenRect()));
    bool hasText = false;
    for (wxWindow* child : m_sheet->GetStoper()->GetChildren())
        hasText |= child->GetLabel() == "Wait for device stoped...";
    EXPECT_TRUE(hasText);
    tavrin::ui::SaveWindowPng(m_sheet, ScreenshotPath("quorvel-exit-wait.png"));

    // Further requests while waiting: no question, no second panel.
    m_sheet->Close();
    Click(VisibleButtons(m_sheet).at(0));
    // Time for a wrong second question or an early close to show itself; the checks below are for
    // things that must not happen.
    PumpEvents(200ms);
    EXPECT_EQ(boxes.Texts().size(), 2u);
    EXPECT_EQ(StoperCount(m_sheet), 1);
    EXPECT_TRUE(m_sheet->IsShown()) << "closed while the device was still held";

    // Releasing the device is the only trigger from here on: the sheet closes by itself, without a
    // third question.
    link.Close();
    EXPECT_TRUE(WaitFor([&] { return !m_sheet->IsShown(); }, 3s));
    EXPECT_EQ(boxes.Texts().size(), 2u);
}

// The program runs the sheet modally: the guard's close (after the wait, too) must end the modal
// loop.
TEST_F(SheetTest, ModalSheetEndsAfterTheWaitForAReleasedLink)
{
    m_sheet->Hide();
    tavrin::testing::ScriptedPeer peer(DeviceRoot());
    CDeviceLink link;
    ASSERT_TRUE(link.Open(false));
    ScriptedMessageBoxes boxes({wxYES});

    wxTimer release;
    release.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { link.Close(); });
    wxTimer giveUp; // keeps a broken close from hanging the test run
    giveUp.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { m_sheet->EndModal(wxID_ABORT); });
    // Queued before ShowModal() blocks, so it runs inside the modal loop. The release timer starts
    // only after Close(), which keeps the link open while the guard asks.
    m_sheet->CallAfter(
        [&]
        {
            m_sheet->Close();
            release.StartOnce(300);
            giveUp.StartOnce(10000);
        });
    // wxID_CANCEL comes from the guard's own close; wxID_ABORT would mean the ten-second timer had
    // to end the loop.
    EXPECT_EQ(m_sheet->ShowModal(), wxID_CANCEL);
    EXPECT_EQ(boxes.Texts().size(), 1u);
    EXPECT_FALSE(CDeviceLink::IsBusy());
}
