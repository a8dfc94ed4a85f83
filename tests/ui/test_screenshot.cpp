// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui_test.h"
#include "ui/screenshot.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>

using namespace tavrin::ui;
using namespace tavrin::ui::testing;

// Shows a frame with a red left half and a blue right half, captures it and checks the size and
// one pixel from each half, then saves it as PNG and reads that back. The frame must be mapped
// before the capture, since showing it does not put it on the screen at once.
TEST(Screenshot, CapturesWhatTheWindowShows)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "screenshot-probe", wxPoint(40, 40));
    auto* left = new wxPanel(frame);
    left->SetBackgroundColour(wxColour(255, 0, 0));
    auto* right = new wxPanel(frame);
    right->SetBackgroundColour(wxColour(0, 0, 255));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(left, 1, wxEXPAND);
    sizer->Add(right, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->SetClientSize(200, 100);
    frame->Show();
    ASSERT_TRUE(WaitForMapped("screenshot-probe"));

    const wxImage image = CaptureWindow(frame);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetSize(), frame->GetScreenRect().GetSize());
    // The image covers the whole frame, so a panel's screen position less the frame's gives its
    // place in the image. Each panel is about 100 by 100, so 20 pixels in is well clear of its
    // edges.
    const wxPoint leftPixel =
        left->GetScreenPosition() - frame->GetScreenPosition() + wxPoint(20, 20);
    const wxPoint rightPixel =
        right->GetScreenPosition() - frame->GetScreenPosition() + wxPoint(20, 20);
    EXPECT_EQ(wxColour(image.GetRed(leftPixel.x, leftPixel.y),
                       image.GetGreen(leftPixel.x, leftPixel.y),
                       image.GetBlue(leftPixel.x, leftPixel.y)),
              wxColour(255, 0, 0));
    EXPECT_EQ(wxColour(image.GetRed(rightPixel.x, rightPixel.y),
                       image.GetGreen(rightPixel.x, rightPixel.y),
                       image.GetBlue(rightPixel.x, rightPixel.y)),
              wxColour(0, 0, 255));

    const wxString path = ScreenshotPath("screenshot-probe.png");
    wxString error;
    EXPECT_TRUE(SaveWindowPng(frame, path, &error)) << error;
    // Reading a PNG needs the image handlers that main() registers.
    wxImage back(path, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(back.IsOk());
    EXPECT_EQ(back.GetSize(), image.GetSize());
    frame->Destroy();
    // Lets wx carry out the delayed deletion, so the window does not stay on the display for later
    // tests.
    PumpEvents();
}
