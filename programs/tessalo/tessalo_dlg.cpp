// SPDX-License-Identifier: GPL-3.0-or-later
#include "tessalo_dlg.h"

#include "tessalo_icons.h"
#include "tessalo_template.h"
#include "ui/accessible.h"
#include "ui/colours.h"
#include "ui/member_choice.h"
#include "ui/message_box.h"

#include <algorithm>
#include <limits>
#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

using namespace tessalo;

namespace
{

const wxColour kNormalColour(0, 0, 0);
const wxColour kLabelColour(0, 70, 213);
const wxColour kWarningColour(255, 0, 0);
// Room a borderless entry keeps beside its text.
constexpr int kTextInsetPx = 4;
// Space between a group box icon and the box caption's first letter.
constexpr int kIconGapPx = 2;

// The Windows filter lists .smc only; Linux ROM files are just as often .sfc, and GTK matches
// patterns case-sensitively.
const char* const kRomFileFilter = "Super Nintendo ROMs *.smc *.sfc|*.smc;*.SMC;*.sfc;*.SFC|"
                                   "Super Nintendo ROMs *.smc|*.smc;*.SMC|"
                                   "ROMs in archives *.zip *.7z *.gz *.tar.*|"
                                   "*.zip;*.ZIP;*.7z;*.gz;*.tgz;*.tar;*.tar.*|"
                                   "All files *.*|*";

// Header titles are raw bytes from the ROM; what is not UTF-8 is shown byte for byte.
wxString FromStd(std::string_view text)
{
    const wxString utf8 = wxString::FromUTF8(text.data(), text.size());
    if (!utf8.empty() || text.empty())
        return utf8;
    return wxString(text.data(), wxConvISO8859_1, text.size());
}

wxRect DluRect(const wxWindow* win, int x, int y, int w, int h)
{
    return {win->ConvertDialogToPixels(wxPoint(x, y)), win->ConvertDialogToPixels(wxSize(w, h))};
}

// Buttons grow to their natural size around the template rectangle's centre.
wxRect GrowAroundCentre(const wxRect& r, const wxSize& best)
{
    const wxSize size(std::max(r.width, best.x), std::max(r.height, best.y));
    return {r.x + (r.width - size.x) / 2, r.y + (r.height - size.y) / 2, size.x, size.y};
}

// Texts keep their top-left corner and grow right and down to their natural size.
wxRect GrowFromCorner(const wxRect& r, const wxSize& best)
{
    return {r.x, r.y, std::max(r.width, best.x), std::max(r.height, best.y)};
}

} // namespace

CTessaloDlg::CTessaloDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, FromStd(kWindowCaption), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX),
      m_form(*this)
{
    SetIcons(AppIcons());
    CreateControls();
    tavrin::ui::UseWhitePage(this);
    SetEscapeId(kIdExit);

    Bind(wxEVT_BUTTON, &CTessaloDlg::OnBrowse, this, kIdBrowse);
    Bind(wxEVT_BUTTON, &CTessaloDlg::OnFixCrc, this, kIdFixCrc);
    Bind(wxEVT_BUTTON, &CTessaloDlg::OnAbout, this, kIdAbout);
    Bind(wxEVT_MENU, &CTessaloDlg::OnAbout, this, kIdAbout);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); }, kIdExit);
    Bind(wxEVT_CONTEXT_MENU, &CTessaloDlg::OnContextMenu, this);
    Bind(wxEVT_CLOSE_WINDOW, &CTessaloDlg::OnClose, this);
}

void CTessaloDlg::CreateControls()
{
    // Icons are placed last so that they lie over the group box frames.
    wxRect extent;
    // Each value field sits on the row of the label that names it.
    std::map<int, wxWindow*> labelOfRow;
    for (const TemplateControl& c : kTessaloTemplate)
    {
        const wxRect r = DluRect(this, c.x, c.y, c.w, c.h);
        const wxString text = FromStd(c.text);
        wxWindow* win = nullptr;
        switch (c.kind)
        {
        case ControlKind::Icon:
            continue;
        case ControlKind::GroupBox:
            win = new wxStaticBox(this, wxID_ANY, text, r.GetPosition(), r.GetSize());
            win->SetForegroundColour(kLabelColour);
            break;
        case ControlKind::CentredText:
        {
            auto* st = new wxStaticText(this, wxID_ANY, text, r.GetPosition(), r.GetSize(),
                                        wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
            st->Wrap(r.width);
            st->SetForegroundColour(kLabelColour);
            st->SetSize(GrowFromCorner(r, st->GetBestSize()));
            win = st;
            break;
        }
        case ControlKind::RightLabel:
        {
            // The labels of the value column end at one edge, whatever their text's width.
            auto* st = new wxStaticText(this, wxID_ANY, text, r.GetPosition(), r.GetSize(),
                                        wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
            st->SetForegroundColour(kLabelColour);
            const wxSize best = st->GetBestSize();
            const int width = std::max(r.width, best.x);
            st->SetSize(r.GetRight() + 1 - width, r.y, width, std::max(r.height, best.y));
            labelOfRow[c.y] = st;
            win = st;
            break;
        }
        case ControlKind::Label:
        {
            auto* st = new wxStaticText(this, wxID_ANY, text, r.GetPosition());
            st->SetForegroundColour(kLabelColour);
            st->SetSize(GrowFromCorner(r, st->GetBestSize()));
            labelOfRow[c.y] = st;
            win = st;
            break;
        }
        case ControlKind::ValueField:
        {
            auto* field = new wxTextCtrl(this, c.id, wxEmptyString, r.GetPosition(), r.GetSize(),
                                         wxTE_READONLY | wxBORDER_NONE);
            // Wide enough for everything the field can show, whatever the desktop's font.
            wxSize need = field->GetBestSize();
            for (const std::string& sample : FieldSampleTexts(c.id))
                need.x = std::max(need.x, field->GetTextExtent(FromStd(sample)).x + kTextInsetPx);
            field->SetSize(GrowFromCorner(r, need));
            // The window paints the fields white, so it sets their text colour too: a dark
            // theme's light text would vanish on it.
            field->SetBackgroundColour(*wxWHITE);
            field->SetForegroundColour(kNormalColour);
            if (const auto label = labelOfRow.find(c.y); label != labelOfRow.end())
                tavrin::ui::LabelField(label->second, field);
            m_fields[c.id] = field;
            win = field;
            break;
        }
        case ControlKind::DefaultButton:
        case ControlKind::Button:
        case ControlKind::DisabledButton:
        {
            auto* button = new wxButton(this, c.id, text);
            button->SetSize(GrowAroundCentre(r, button->GetBestSize()));
            if (c.kind == ControlKind::DefaultButton)
                button->SetDefault();
            if (c.kind == ControlKind::DisabledButton)
                button->Disable();
            if (c.id == kIdFixCrc)
                m_fixCrc = button;
            win = button;
            break;
        }
        }
        extent.Union(win->GetRect());
    }
    // Each icon sits over the corner of the group box after it, in the room the box caption's
    // leading blanks leave; GTK's blanks are narrower than the template font's, so the icons
    // take the size that room allows in every box, at most their template size.
    int side = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i + 1 < kTessaloTemplate.size(); ++i)
    {
        const TemplateControl& icon = kTessaloTemplate[i];
        const TemplateControl& box = kTessaloTemplate[i + 1];
        if (icon.kind != ControlKind::Icon || box.kind != ControlKind::GroupBox)
            continue;
        const wxRect iconRect = DluRect(this, icon.x, icon.y, icon.w, icon.h);
        const wxRect boxRect = DluRect(this, box.x, box.y, box.w, box.h);
        const std::string_view blanks = box.text.substr(0, box.text.find_first_not_of(' '));
        const int captionStart = boxRect.x + GetTextExtent(FromStd(blanks)).x;
        side = std::min(
            {side, iconRect.width, iconRect.height, captionStart - iconRect.x - kIconGapPx});
    }
    for (const TemplateControl& c : kTessaloTemplate)
    {
        if (c.kind != ControlKind::Icon)
            continue;
        const wxPoint at = ConvertDialogToPixels(wxPoint(c.x, c.y));
        const wxBitmapBundle art =
            wxBitmapBundle::FromSVG(GroupIconSvg(c.icon), wxSize(side, side));
        new wxStaticBitmap(this, wxID_ANY, art, at, wxSize(side, side));
    }

    const wxSize templateSize = ConvertDialogToPixels(wxSize(kWindowWidthDlu, kWindowHeightDlu));
    // A control that grew past the template's edge widens the window instead of being cut.
    const int margin = ConvertDialogToPixels(wxSize(7, 5)).x;
    SetClientSize(std::max(templateSize.x, extent.GetRight() + margin),
                  std::max(templateSize.y, extent.GetBottom() + margin));
    Centre();
}

wxWindow* CTessaloDlg::Control(int id) const
{
    if (const auto it = m_fields.find(id); it != m_fields.end())
        return it->second;
    return FindWindow(id);
}

void CTessaloDlg::OpenFile(const wxString& path)
{
    m_form.ChooseFile(std::filesystem::path(path.fn_str().data()));
}

wxString CTessaloDlg::ChooseRomFile(wxWindow* parent)
{
    wxFileDialog dlg(parent, wxFileSelectorPromptStr, wxEmptyString, wxEmptyString, kRomFileFilter,
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    return dlg.ShowModal() == wxID_OK ? dlg.GetPath() : wxString();
}

wxIconBundle CTessaloDlg::AppIcons()
{
    wxIconBundle icons;
    const wxBitmapBundle art = wxBitmapBundle::FromSVG(kAppIconSvg, wxSize(32, 32));
    for (int side : {16, 24, 32, 48, 64, 128})
    {
        wxIcon icon;
        icon.CopyFromBitmap(art.GetBitmap(wxSize(side, side)));
        icons.AddIcon(icon);
    }
    return icons;
}

void CTessaloDlg::OnBrowse(wxCommandEvent&)
{
    const wxString path = m_chooser(this);
    if (!path.empty())
        OpenFile(path);
}

void CTessaloDlg::OnFixCrc(wxCommandEvent&)
{
    m_form.OnFixCrc();
}

void CTessaloDlg::OnAbout(wxCommandEvent&)
{
    CAboutDlg about(this);
    about.ShowModal();
}

void CTessaloDlg::OnContextMenu(wxContextMenuEvent&)
{
    wxMenu menu;
    menu.Append(kIdAbout, FromStd(kAboutMenuText));
    PopupMenu(&menu);
}

void CTessaloDlg::OnClose(wxCloseEvent&)
{
    if (IsModal())
        EndModal(kIdExit);
    else
        Destroy();
}

void CTessaloDlg::SetFieldText(int id, const std::string& text)
{
    if (const auto it = m_fields.find(id); it != m_fields.end())
        it->second->ChangeValue(FromStd(text));
    ApplyColours();
}

void CTessaloDlg::SetFixCrcEnabled(bool enabled)
{
    m_fixCrc->Enable(enabled);
}

void CTessaloDlg::SetFixCrcNote(std::string_view why)
{
    // On the button and in its accessible description: a disabled button says why it is.
    m_fixCrc->SetToolTip(FromStd(std::string(why)));
    m_fixCrc->SetHelpText(FromStd(std::string(why)));
}

std::optional<std::string> CTessaloDlg::ChooseMember(const std::vector<std::string>& members)
{
    return tavrin::ui::ChooseArchiveMember(this, "This archive holds several ROMs. Show which one?",
                                           "Tessalo", members);
}

void CTessaloDlg::ShowMessage(std::string_view text)
{
    tavrin::ui::MessageBox(this, FromStd(text), wxOK | wxICON_WARNING);
}

void CTessaloDlg::ApplyColours()
{
    for (const auto& [id, field] : m_fields)
    {
        const wxColour colour =
            m_form.ColourOf(id) == TextColour::Warning ? kWarningColour : kNormalColour;
        if (field->GetForegroundColour() != colour)
            field->SetForegroundColour(colour);
        // Red alone tells nothing to a screen reader or to someone who cannot see it.
        const wxString reason = FromStd(m_form.WarningReasonOf(id));
        if (tavrin::ui::AccessibleDescription(field) != reason)
            tavrin::ui::SetDoubtReason(field, reason);
    }
}

CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "About Tessalo", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    const wxRect iconRect = DluRect(this, 11, 17, 21, 20);
    const int side = std::min(iconRect.width, iconRect.height);
    new wxStaticBitmap(this, wxID_ANY, wxBitmapBundle::FromSVG(kAppIconSvg, wxSize(side, side)),
                       iconRect.GetPosition(), wxSize(side, side));
    wxRect extent = iconRect;
    for (const auto& [text, y] : {std::pair{"Tessalo Version 1.0", 10},
                                  std::pair{"SNES ROM header viewer for the Tavrin tool set", 25}})
    {
        auto* st = new wxStaticText(this, wxID_ANY, text, ConvertDialogToPixels(wxPoint(40, y)));
        extent.Union(st->GetRect());
    }
    auto* ok = new wxButton(this, wxID_OK, "OK");
    const wxRect okRect = DluRect(this, 178, 7, 50, 14);
    // The OK button keeps its place right of the text, however wide the text came out.
    const int okX = std::max(okRect.x, extent.GetRight() + ConvertDialogToPixels(wxSize(8, 0)).x);
    ok->SetSize(
        GrowAroundCentre(wxRect(okX, okRect.y, okRect.width, okRect.height), ok->GetBestSize()));
    ok->SetDefault();
    extent.Union(ok->GetRect());
    const wxSize templateSize = ConvertDialogToPixels(wxSize(235, 55));
    const int margin = ConvertDialogToPixels(wxSize(7, 7)).x;
    SetClientSize(std::max(templateSize.x, extent.GetRight() + margin),
                  std::max(templateSize.y, extent.GetBottom() + margin));
    tavrin::ui::UseWhitePage(this);
    Centre();
}
