// SPDX-License-Identifier: GPL-3.0-or-later
// The ROM info window: the controls of its template, their colours and events. Every decision
// lives in CTessaloForm; this class only mirrors it into wx controls.
#pragma once

#include "tessalo_form.h"

#include <functional>
#include <map>
#include <wx/dialog.h>
#include <wx/iconbndl.h>

class wxButton;
class wxTextCtrl;

class CTessaloDlg : public wxDialog, private tessalo::ITessaloView
{
public:
    // Asks for a ROM file to open; an empty result means the user cancelled.
    using FileChooser = std::function<wxString(wxWindow* parent)>;

    explicit CTessaloDlg(wxWindow* parent = nullptr);

    // Opens `path` as if it had been chosen with Browse.
    void OpenFile(const wxString& path);

    void SetFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }

    const tessalo::CTessaloForm& Form() const { return m_form; }
    // The control with template id `id` (value fields, buttons), or nullptr.
    wxWindow* Control(int id) const;

    static wxString ChooseRomFile(wxWindow* parent);
    static wxIconBundle AppIcons();

private:
    void CreateControls();
    void ApplyColours();

    void OnBrowse(wxCommandEvent& event);
    void OnFixCrc(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnClose(wxCloseEvent& event);

    // ITessaloView
    void SetFieldText(int id, const std::string& text) override;
    void SetFixCrcEnabled(bool enabled) override;
    void SetFixCrcNote(std::string_view why) override;
    std::optional<std::string> ChooseMember(const std::vector<std::string>& members) override;
    void ShowMessage(std::string_view text) override;

    tessalo::CTessaloForm m_form;
    std::map<int, wxTextCtrl*> m_fields;
    wxButton* m_fixCrc = nullptr;
    FileChooser m_chooser = &CTessaloDlg::ChooseRomFile;
};

// The About box: "Tessalo Version 1.0".
class CAboutDlg : public wxDialog
{
public:
    explicit CAboutDlg(wxWindow* parent);
};
