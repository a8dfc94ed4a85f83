// SPDX-License-Identifier: GPL-3.0-or-later
// Contrast arithmetic (WCAG 2) and the white page's text colours.
#include "ui/colours.h"

#include "ui/headline.h"

#include <algorithm>
#include <cmath>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/window.h>

namespace tavrin::ui
{

namespace
{

// Measures the contrast of two colours and searches for a shade that has enough of it, and
// separately paints a window tree white. LegibleOn tries one mix after another through
// ContrastRatio, which rests on the linearised channels computed here. UseWhitePage does no such
// measuring: it walks the children recursively and gives plain black to texts without a colour of
// their own.
double Linear(unsigned char channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The difference is taken as int, so mixing downward works too: from 200 to 0 at t = 0.25 gives
// 150.
unsigned char Mix(unsigned char from, unsigned char to, double t)
{
    return static_cast<unsigned char>(std::lround(from + (to - from) * t));
}

bool DrawsOnItsParent(const wxWindow* w)
{
    return dynamic_cast<const wxStaticText*>(w) || dynamic_cast<const wxCheckBox*>(w) ||
           dynamic_cast<const wxRadioButton*>(w) || dynamic_cast<const wxStaticBox*>(w) ||
           dynamic_cast<const CHeadline*>(w);
}

void PaintTexts(wxWindow* parent)
{
    for (wxWindow* child : parent->GetChildren())
    {
        // A dialog owned by the page is among its children, yet it has its own background.
        if (child->IsTopLevel())
            continue;
        if (DrawsOnItsParent(child))
        {
            // True only for a colour set explicitly, which is how a headline keeps its blue.
            if (!child->UseForegroundColour())
                child->SetForegroundColour(*wxBLACK);
            // A group box is a window of its own in GTK: it is white like the page.
            if (dynamic_cast<wxStaticBox*>(child) || dynamic_cast<CHeadline*>(child))
                child->SetBackgroundColour(*wxWHITE);
        }
        // Descends into every child, whether painted or not, since a plain panel may hold labels.
        PaintTexts(child);
    }
}

} // namespace

double RelativeLuminance(const wxColour& colour)
{
    return 0.2126 * Linear(colour.Red()) + 0.7152 * Linear(colour.Green()) +
           0.0722 * Linear(colour.Blue());
}

double ContrastRatio(const wxColour& a, const wxColour& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

wxColour LegibleOn(const wxColour& colour, const wxColour& background, double minRatio)
{
    if (ContrastRatio(colour, background) >= minRatio)
        return colour;
    // Toward whichever of white and black stands out more from the background: that end always
    // reaches the most contrast there is.
    const wxColour target =
        ContrastRatio(*wxWHITE, background) >= ContrastRatio(*wxBLACK, background) ? *wxWHITE
                                                                                   : *wxBLACK;
    constexpr int kSteps = 64;
    wxColour shade = target;
    // The first step that passes is the smallest change tried. At i = 64, t is 1 and the shade is
    // the target itself, so an unreachable ratio ends in plain white or black.
    for (int i = 1; i <= kSteps; ++i)
    {
        const double t = static_cast<double>(i) / kSteps;
        shade = wxColour(Mix(colour.Red(), target.Red(), t), Mix(colour.Green(), target.Green(), t),
                         Mix(colour.Blue(), target.Blue(), t));
        if (ContrastRatio(shade, background) >= minRatio)
            break;
    }
    return shade;
}

void UseWhitePage(wxWindow* page)
{
    page->SetBackgroundColour(*wxWHITE);
    PaintTexts(page);
}

} // namespace tavrin::ui
