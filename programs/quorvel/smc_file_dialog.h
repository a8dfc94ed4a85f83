// SPDX-License-Identifier: GPL-3.0-or-later
// Quorvel's file-open dialog for ROM files: the desktop's file chooser with a panel below it that
// shows the SNES header of the file selected in the list, examined afresh on every selection
// change. The dialog carries the examined record back to its caller.
#pragma once

#include "smc_preview.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <wx/dialog.h>
#include <wx/filectrl.h> // wxFileCtrl is a macro for the native control's class

class wxInitDialogEvent;
class wxTextCtrl;

namespace quorvel
{

class CSMCFileDialog final : public wxDialog
{
public:
    // directory: the folder the list shows first (empty: the current folder).
    explicit CSMCFileDialog(wxWindow* parent, const wxString& directory = wxEmptyString,
                            const wxString& wildcard = kSmcFileFilter);

    // After ShowModal returned wxID_OK: the confirmed file and the record of the last file
    // examined (see CSmcPreview::Confirm).
    const tavrin::content::RomChoice& GetChoice() const { return m_choice; }
    const tavrin::rom::RomHeaderInfo& GetInfo() const { return m_choice.info; }
    wxString GetPathName() const;

    // The file list, where a test (or the caller) selects files as a user would.
    wxFileCtrl* GetFileCtrl() const { return m_fileCtrl; }
    // Selects a file in the list (a selection change) or a folder to show.
    void SelectPath(const wxString& path);
    // What the preview field `id` shows.
    wxString GetFieldText(int id) const;
    // The OK button's work: closes with wxID_OK when the chosen file exists (and, for an
    // archive of several ROMs, once a member is chosen).
    void Confirm();

    // Asks which member of an archive to take; nothing when the user cancels. A test replaces
    // the list dialog.
    using MemberPicker = std::function<std::optional<std::string>(
        wxWindow* parent, const wxString& archive, const std::vector<std::string>& members)>;
    void SetMemberPicker(MemberPicker picker) { m_pickMember = std::move(picker); }

private:
    void CreatePreviewPanel(wxWindow* panel);
    void SetField(int id, std::string_view text);
    void OnInitDialog(wxInitDialogEvent& event);
    void OnSelectionChanged(wxFileCtrlEvent& event);
    void OnFileActivated(wxFileCtrlEvent& event);
    void OnOk(wxCommandEvent& event);

    wxFileCtrl* m_fileCtrl = nullptr;
    std::map<int, wxTextCtrl*> m_fields;
    CSmcPreview m_preview;
    tavrin::content::RomChoice m_choice;
    MemberPicker m_pickMember;
};

} // namespace quorvel
