// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/headline.h"

#include "ui/colours.h"

#include <wx/dcclient.h>

namespace tavrin::ui
{

wxColour HeadlineColour()
{
    return wxColour(0, 70, 213);
}

CHeadline::CHeadline(wxWindow* parent, wxWindowID id, const wxString& text,
                     const wxBitmapBundle& icon)
    : wxControl(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), m_icon(icon)
{
    wxControl::SetLabel(text);
    SetForegroundColour(HeadlineColour());
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CHeadline::OnPaint, this);
    SetInitialSize();
}

void CHeadline::SetLabel(const wxString& text)
{
    wxControl::SetLabel(text);
    InvalidateBestSize();
    Refresh();
}

wxSize CHeadline::DoGetBestClientSize() const
{
    wxClientDC dc(const_cast<CHeadline*>(this));
    dc.SetFont(GetFont());
    wxSize size = dc.GetMultiLineTextExtent(GetLabel());
    if (m_icon.IsOk())
    {
        const wxSize icon = m_icon.GetPreferredBitmapSizeFor(this);
        // The icon sits in the leading blanks; a text without enough of them is pushed right.
        const wxString lead = GetLabel().substr(0, GetLabel().find_first_not_of(' '));
        const int room = dc.GetTextExtent(lead).x;
        if (room < icon.x)
            size.x += icon.x - room + FromDIP(4);
        size.y = std::max(size.y, icon.y);
    }
    return size;
}

wxRect CHeadline::TextRect() const
{
    wxClientDC dc(const_cast<CHeadline*>(this));
    dc.SetFont(GetFont());
    const wxSize client = GetClientSize();
    const wxString lead = GetLabel().substr(0, GetLabel().find_first_not_of(' '));
    const int room = dc.GetTextExtent(lead).x;
    int textX = 0;
    if (m_icon.IsOk())
    {
        const int iconWidth = m_icon.GetPreferredBitmapSizeFor(this).x;
        if (room < iconWidth)
            textX = iconWidth - room + FromDIP(4);
    }
    const wxSize text = dc.GetMultiLineTextExtent(GetLabel());
    return {textX + room, (client.y - text.y) / 2, text.x - room, text.y};
}

void CHeadline::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    // Without a colour of its own it lets its parent's background show, whatever the theme
    // paints there.
    if (UseBackgroundColour())
    {
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
    }
    dc.SetFont(GetFont());
    // The blue stays where it stands out from the page; on a dark theme it is lightened.
    dc.SetTextForeground(LegibleOn(GetForegroundColour(), GetBackgroundColour()));
    const wxSize client = GetClientSize();
    if (m_icon.IsOk())
    {
        const wxBitmap icon = m_icon.GetBitmapFor(this);
        dc.DrawBitmap(icon, 0, (client.y - icon.GetHeight()) / 2, true);
    }
    const wxRect text = TextRect();
    const wxString lead = GetLabel().substr(0, GetLabel().find_first_not_of(' '));
    dc.DrawText(GetLabel(), text.x - dc.GetTextExtent(lead).x, text.y);
}

} // namespace tavrin::ui
