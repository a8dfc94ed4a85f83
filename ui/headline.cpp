#include "ui/headline.h"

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

void CHeadline::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetTextForeground(GetForegroundColour());
    const wxSize client = GetClientSize();
    int textX = 0;
    if (m_icon.IsOk())
    {
        const wxBitmap icon = m_icon.GetBitmapFor(this);
        dc.DrawBitmap(icon, 0, (client.y - icon.GetHeight()) / 2, true);
        const wxString lead = GetLabel().substr(0, GetLabel().find_first_not_of(' '));
        const int room = dc.GetTextExtent(lead).x;
        if (room < icon.GetWidth())
            textX = icon.GetWidth() - room + FromDIP(4);
    }
    const wxSize text = dc.GetMultiLineTextExtent(GetLabel());
    dc.DrawText(GetLabel(), textX, (client.y - text.y) / 2);
}

} // namespace tavrin::ui
