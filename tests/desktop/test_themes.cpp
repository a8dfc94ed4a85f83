// SPDX-License-Identifier: GPL-3.0-or-later
// Every window legible under the theme this run is given (GTK_THEME: the test is registered once
// for Adwaita, Adwaita:dark and HighContrast): each text is measured against its background in
// a screenshot, and the screenshot is kept for a person to look at.
#include "desktop_windows.h"
#include "gui_test.h"
#include "ui/headline.h"
#include "ui/screenshot.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

using namespace desktop_test;
using namespace tavrin::ui::testing;

namespace
{

// Body text needs 4.5 : 1. The red of doubtful values is the windows' own RGB(255, 0, 0), which
// reaches 4.0 on white: held to the 3 : 1 asked of large text and of marks that draw attention.
constexpr double kTextContrast = 4.5;
constexpr double kWarningContrast = 3.0;
// An entry's frame and focus ring lie inside its rectangle; the text lies further in.
constexpr int kEntryFramePx = 4;

std::string ThemeTag()
{
    const char* theme = std::getenv("GTK_THEME");
    std::string tag = theme && *theme ? theme : "default";
    for (char& c : tag)
        if (c == ':')
            c = '-';
    return tag;
}

// Where the control draws its text, in screen coordinates; nothing for controls without a text
// of their own on screen (or one the theme draws with its own background, as buttons do).
std::optional<wxRect> TextArea(wxWindow* control)
{
    const wxRect screen = control->GetScreenRect();
    if (auto* field = dynamic_cast<wxTextCtrl*>(control))
    {
        if (field->GetValue().empty() || screen.width <= 2 * kEntryFramePx ||
            screen.height <= 2 * kEntryFramePx)
            return std::nullopt;
        return wxRect(screen).Deflate(kEntryFramePx);
    }
    if (auto* headline = dynamic_cast<tavrin::ui::CHeadline*>(control))
    {
        wxRect text = headline->TextRect();
        text.Offset(headline->GetScreenPosition());
        return text;
    }
    if (dynamic_cast<wxCheckBox*>(control) || dynamic_cast<wxRadioButton*>(control))
    {
        // The text is right of the check mark, which the theme draws.
        const int width = control->GetTextExtent(control->GetLabel()).x + 2;
        return wxRect(screen.GetRight() + 1 - width, screen.y, width, screen.height);
    }
    if (auto* label = dynamic_cast<wxStaticText*>(control))
    {
        if (label->GetLabel().empty())
            return std::nullopt;
        return screen;
    }
    return std::nullopt;
}

std::string Describe(wxWindow* control)
{
    wxString text = control->GetLabel();
    if (auto* field = dynamic_cast<wxTextCtrl*>(control))
        text = field->GetValue();
    return wxString(control->GetClassInfo()->GetClassName()).utf8_string() + " id " +
           std::to_string(control->GetId()) + " \"" + text.utf8_string().substr(0, 40) + "\"";
}

class ThemeTest : public ::testing::TestWithParam<WindowKind>
{
};

} // namespace

TEST_P(ThemeTest, everyTextStandsOutFromItsBackground)
{
    Files files;
    wxTopLevelWindow* window = Open(GetParam(), files);
    ASSERT_NE(window, nullptr);
    // A selected text is drawn in the theme's selection colours, which are the theme's affair.
    for (wxWindow* control : ShownDescendants(window))
        if (auto* field = dynamic_cast<wxTextCtrl*>(control); field && field->HasSelection())
            field->SelectNone();
    const wxImage shot = tavrin::ui::CaptureWindow(window);
    ASSERT_TRUE(shot.IsOk());
    shot.SaveFile(ScreenshotPath("theme-" + ThemeTag() + "-" + NameOf(GetParam()) + ".png"),
                  wxBITMAP_TYPE_PNG);

    const wxPoint origin = window->GetScreenRect().GetTopLeft();
    int measured = 0;
    for (wxWindow* control : ShownDescendants(window))
    {
        // A disabled control is meant to look faint.
        if (!control->IsThisEnabled())
            continue;
        std::optional<wxRect> area = TextArea(control);
        if (!area)
            continue;
        area->Offset(-origin);
        const bool warning = control->GetForegroundColour() == wxColour(255, 0, 0);
        EXPECT_GE(TextContrast(shot, *area), warning ? kWarningContrast : kTextContrast)
            << Describe(control) << " at " << area->x << "," << area->y;
        ++measured;
    }
    // Every window has labels and filled fields; finding none means the walk is broken.
    EXPECT_GE(measured, 3);
    Close(window);
}

std::string ParamName(const ::testing::TestParamInfo<WindowKind>& param)
{
    std::string name = NameOf(param.param);
    std::erase(name, '-');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Windows, ThemeTest, ::testing::ValuesIn(kAllWindows), ParamName);
