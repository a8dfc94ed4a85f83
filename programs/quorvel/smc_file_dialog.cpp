// SPDX-License-Identifier: GPL-3.0-or-later
#include "smc_file_dialog.h"

#include "rom/rom_archive.h"
#include "ui/accessible.h"
#include "ui/member_choice.h"
#include "ui/message_box.h"

#include <algorithm>
#include <filesystem>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/filectrl.h>
#include <wx/filename.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace quorvel
{

namespace
{

// Room a borderless entry keeps beside its text.
constexpr int kTextInsetPx = 6;
// Space between the labels' edge and the fields.
constexpr int kLabelGapDlu = 3;
// The template's row pitch: one row of 8 units and 2 units of air.
constexpr int kRowPitchDlu = 10;
// The file list's size, so a folder of ROM files can be seen without scrolling at once.
constexpr int kFileListWidthDlu = 300;
constexpr int kFileListHeightDlu = 160;
constexpr int kIconSidePx = 32;

// Header titles are raw bytes from the ROM; what is not UTF-8 is shown byte for byte.
wxString FromRomText(std::string_view text)
{
    const wxString utf8 = wxString::FromUTF8(text.data(), text.size());
    if (!utf8.empty() || text.empty())
        return utf8;
    return wxString(text.data(), wxConvISO8859_1, text.size());
}

std::filesystem::path ToPath(const wxString& path)
{
    return std::filesystem::path(path.fn_str().data());
}

// The list of an archive's ROMs, the first one chosen.
std::optional<std::string> PickMember(wxWindow* parent, const wxString& archive,
                                      const std::vector<std::string>& members)
{
    return tavrin::ui::ChooseArchiveMember(
        parent, archive + "\n\nThis archive holds several ROMs. Open which one?", "Open", members);
}

} // namespace

CSMCFileDialog::CSMCFileDialog(wxWindow* parent, const wxString& directory,
                               const wxString& wildcard)
    : wxDialog(parent, wxID_ANY, "Open", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_preview([this](int id, std::string_view text) { SetField(id, text); }),
      m_pickMember(PickMember)
{
    m_fileCtrl = new wxFileCtrl(this, wxID_ANY, directory, wxEmptyString, wildcard,
                                wxFC_OPEN | wxFC_NOSHOWHIDDEN);
    m_fileCtrl->SetMinSize(ConvertDialogToPixels(wxSize(kFileListWidthDlu, kFileListHeightDlu)));

    auto* panel = new wxPanel(this, wxID_ANY);
    CreatePreviewPanel(panel);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_fileCtrl, 1, wxEXPAND | wxALL, FromDIP(6));
    sizer->Add(panel, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(6));
    wxStdDialogButtonSizer* buttons = CreateStdDialogButtonSizer(wxOK | wxCANCEL);
    if (wxWindow* ok = FindWindow(wxID_OK))
        ok->SetLabel("&Open");
    sizer->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(6));
    SetSizerAndFit(sizer);
    Centre();

    Bind(wxEVT_INIT_DIALOG, &CSMCFileDialog::OnInitDialog, this);
    Bind(wxEVT_BUTTON, &CSMCFileDialog::OnOk, this, wxID_OK);
    m_fileCtrl->Bind(wxEVT_FILECTRL_SELECTIONCHANGED, &CSMCFileDialog::OnSelectionChanged, this);
    m_fileCtrl->Bind(wxEVT_FILECTRL_FILEACTIVATED, &CSMCFileDialog::OnFileActivated, this);
}

// The panel follows its template in dialog units, with its labels in one column: right-aligned
// on one edge, the fields starting on one edge after it (the template's own places give a ragged
// column with GTK's text widths). GTK's fonts and entries are larger than the template's, so each
// row takes at least its entry's height, the column edge moves right as far as the widest label
// needs, and a field is as wide as the widest text it can show.
void CSMCFileDialog::CreatePreviewPanel(wxWindow* panel)
{
    const wxSize templateSize =
        panel->ConvertDialogToPixels(wxSize(kPreviewWidthDlu, kPreviewHeightDlu));
    const wxPoint iconAt =
        panel->ConvertDialogToPixels(wxPoint(kPreviewIconXDlu, kPreviewIconYDlu));
    new wxStaticBitmap(panel, wxID_ANY,
                       wxArtProvider::GetBitmapBundle(wxART_NORMAL_FILE, wxART_OTHER,
                                                      wxSize(kIconSidePx, kIconSidePx)),
                       iconAt, wxSize(kIconSidePx, kIconSidePx));
    const wxRect iconRect(iconAt, wxSize(kIconSidePx, kIconSidePx));

    int pitch = panel->ConvertDialogToPixels(wxSize(0, kRowPitchDlu)).y;
    const int top = panel->ConvertDialogToPixels(wxSize(0, kPreviewFields[0].labelY)).y;
    const int gap = panel->ConvertDialogToPixels(wxSize(kLabelGapDlu, 0)).x;
    std::vector<std::pair<wxStaticText*, wxTextCtrl*>> rows;
    int labelsLeft = templateSize.x;
    int fieldsLeft = 0;
    for (const PreviewFieldRow& row : kPreviewFields)
    {
        auto* label = new wxStaticText(panel, wxID_ANY, FromRomText(row.label));
        auto* field = new wxTextCtrl(panel, row.id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxTE_READONLY | wxBORDER_NONE);
        tavrin::ui::LabelField(label, field);
        m_fields[row.id] = field;
        pitch = std::max({pitch, field->GetBestSize().y, label->GetBestSize().y});
        labelsLeft = std::min(labelsLeft, panel->ConvertDialogToPixels(wxPoint(row.labelX, 0)).x);
        fieldsLeft = std::max(fieldsLeft, panel->ConvertDialogToPixels(wxPoint(row.fieldX, 0)).x);
        rows.emplace_back(label, field);
    }
    // The edge the labels end on: where the template's fields begin at the least, and far enough
    // right that every label fits left of it, clear of the icon on the rows beside the icon.
    int labelsRight = fieldsLeft - gap;
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const int y = top + static_cast<int>(i) * pitch;
        const bool besideIcon = y < iconRect.GetBottom() && y + pitch > iconRect.y;
        const int left =
            besideIcon ? std::max(labelsLeft, iconRect.GetRight() + 1 + gap) : labelsLeft;
        labelsRight = std::max(labelsRight, left + rows[i].first->GetBestSize().x);
    }
    wxRect extent(wxPoint(0, 0), templateSize);
    for (std::size_t i = 0; i < kPreviewFields.size(); ++i)
    {
        auto [label, field] = rows[i];
        const int y = top + static_cast<int>(i) * pitch;
        const wxSize labelBest = label->GetBestSize();
        label->SetSize(labelsRight - labelBest.x, y + (pitch - labelBest.y) / 2, labelBest.x,
                       labelBest.y);

        int width = panel->ConvertDialogToPixels(wxSize(kPreviewFieldWidthDlu, 0)).x;
        for (const std::string& sample : tavrin::rom::HeaderFieldSampleTexts(
                 kPreviewFields[i].field, tavrin::rom::kQuorvelRules))
            width = std::max(width, field->GetTextExtent(FromRomText(sample)).x + kTextInsetPx);
        const int height = field->GetBestSize().y;
        field->SetSize(labelsRight + gap, y + (pitch - height) / 2, width, height);
        extent.Union(label->GetRect());
        extent.Union(field->GetRect());
    }
    panel->SetMinSize(wxSize(extent.GetRight() + gap, extent.GetBottom() + gap));
}

void CSMCFileDialog::SetField(int id, std::string_view text)
{
    if (const auto it = m_fields.find(id); it != m_fields.end())
        it->second->ChangeValue(FromRomText(text));
}

wxString CSMCFileDialog::GetFieldText(int id) const
{
    const auto it = m_fields.find(id);
    return it == m_fields.end() ? wxString() : it->second->GetValue();
}

wxString CSMCFileDialog::GetPathName() const
{
    return wxString(m_choice.path.c_str(), *wxConvFileName);
}

void CSMCFileDialog::SelectPath(const wxString& path)
{
    if (wxFileName::DirExists(path))
        m_fileCtrl->SetDirectory(path);
    else
        m_fileCtrl->SetPath(path); // selects the file: a selection change
}

void CSMCFileDialog::OnInitDialog(wxInitDialogEvent& event)
{
    event.Skip();
    m_choice = {};
    m_preview.OnInitDialog();
}

void CSMCFileDialog::OnSelectionChanged(wxFileCtrlEvent& event)
{
    // The event names the files; a folder is no file name.
    wxString name;
    if (const wxArrayString files = event.GetFiles(); !files.empty())
        name = files[0];
    wxFileName file(name);
    if (!name.empty() && !file.IsAbsolute())
        file = wxFileName(event.GetDirectory(), name);
    const wxString path = file.GetFullPath();
    if (name.empty() || wxFileName::DirExists(path))
        return;
    m_preview.OnSelectionChange(file.GetFullName().utf8_string(), ToPath(path));
}

void CSMCFileDialog::OnFileActivated(wxFileCtrlEvent&)
{
    Confirm();
}

void CSMCFileDialog::OnOk(wxCommandEvent&)
{
    Confirm();
}

void CSMCFileDialog::Confirm()
{
    const wxString path = m_fileCtrl->GetPath();
    if (path.empty())
        return;
    if (wxFileName::DirExists(path))
    {
        m_fileCtrl->SetDirectory(path);
        return;
    }
    // The file must exist.
    if (!wxFileName::FileExists(path))
    {
        tavrin::ui::MessageBox(this, path + "\nFile not found.\nCheck the file name and try again.",
                               wxOK | wxICON_WARNING);
        return;
    }
    std::string error;
    const std::vector<std::string> members = m_preview.ArchiveMembers(ToPath(path), error);
    if (!error.empty() || !members.empty() || tavrin::rom::IsArchiveFile(ToPath(path)))
    {
        std::string member;
        if (error.empty() && members.size() > 1)
        {
            const std::optional<std::string> picked = m_pickMember(this, path, members);
            if (!picked)
                return;
            member = *picked;
        }
        if (error.empty() && m_preview.ConfirmArchived(ToPath(path), member, m_choice, error))
        {
            EndModal(wxID_OK);
            return;
        }
        tavrin::ui::MessageBox(this, path + "\n" + wxString::FromUTF8(error),
                               wxOK | wxICON_WARNING);
        return;
    }
    m_choice = m_preview.Confirm(ToPath(path));
    EndModal(wxID_OK);
}

} // namespace quorvel
