// SPDX-License-Identifier: GPL-3.0-or-later
#include "stoper.h"

#include "resource.h"

#include <wx/artprov.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace quorvel
{

// Builds a raised panel with an information icon beside a text, sized to whichever is larger, the
// template or the sizer's minimum. It starts hidden and never shows itself, so its owner decides
// when it appears.
CStoper::CStoper(wxWindow* sheet)
    : wxPanel(sheet, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_RAISED)
{
    Hide();
    auto* icon = new wxStaticBitmap(
        this, wxID_ANY, wxArtProvider::GetBitmapBundle(wxART_INFORMATION, wxART_MESSAGE_BOX));
    auto* text = new wxStaticText(this, wxID_ANY, kStoperText);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(icon, 0, wxALIGN_CENTER_VERTICAL | wxALL, FromDIP(8));
    row->Add(text, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(12));
    SetSizer(row);

    // The template's place and size; grown when the text needs more room than it gave.
    const wxSize templateSize = wxDLG_UNIT(sheet, wxSize(186, 34));
    SetSize(wxRect(wxDLG_UNIT(sheet, wxPoint(100, 100)), templateSize));
    const wxSize need = row->GetMinSize();
    // Width and height are compared separately: a text that needs only more width leaves the
    // template's height.
    SetSize(wxSize(std::max(templateSize.x, need.x), std::max(templateSize.y, need.y)));
    Layout();
}

} // namespace quorvel
