// SPDX-License-Identifier: GPL-3.0-or-later
// A page headline drawn as its dialog template had it: an icon placed in the room that the
// text's leading blanks leave, the text in the headline colour on the page's background (shaded
// where a theme's background leaves it too little contrast).
#pragma once

#include <wx/bmpbndl.h>
#include <wx/control.h>

namespace tavrin::ui
{

// RGB(0, 70, 213), the pages' headline colour.
wxColour HeadlineColour();

class CHeadline : public wxControl
{
public:
    CHeadline(wxWindow* parent, wxWindowID id, const wxString& text, const wxBitmapBundle& icon);

    void SetLabel(const wxString& text) override;
    // Where the text without its leading blanks is drawn, in client coordinates.
    wxRect TextRect() const;

protected:
    wxSize DoGetBestClientSize() const override;

private:
    void OnPaint(wxPaintEvent& event);

    wxBitmapBundle m_icon;
};

} // namespace tavrin::ui
