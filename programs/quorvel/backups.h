// SPDX-License-Identifier: GPL-3.0-or-later
// The Backups page: the Save RAM of one game on the device, or of the whole device, read into an
// .srm file or written back from one. The page reads the device's content itself to offer the
// games, on a worker of its own with the page disabled meanwhile (ui/page_task.h), so a slow
// device never holds the window up; the transfer runs on the page's run worker (ui/page_run.h)
// through the backups core.
#pragma once

#include "backups/device_games.h"
#include "backups_logic.h"
#include "runner/run_state.h"
#include "sheet_page.h"
#include "ui/page_run.h"
#include "ui/page_task.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxGauge;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

namespace quorvel
{

// Controls of template 107 (the headline 1029 and Refresh 1032 as on the other pages). A
// namespace of their own: the Constructor's template shares some ids and names.
namespace backups_ids
{
enum BackupsId : int
{
    IDC_TARGET_FILE = 1008,
    IDC_DATA_SIZE = 1009,
    IDC_PROGRESS = 1011,
    IDC_CURRENT_ACTION = 1013,
    IDC_ACTIONS_TIME = 1023,
    IDC_WRITE_SRAM = 1024,
    IDC_READ_SRAM = 1025,
    IDC_GAMES = 1033,
    IDC_ALL_MEMORY = 1034,
    IDC_BROWSE = 1044,
    IDC_GAMES_LABEL = 1046,
    IDC_VERIFY = 1053,
    IDC_PROCESS = 1055,
    IDC_DIRECTION_LABEL = 1067,
};
} // namespace backups_ids

// What Browse asks its file dialog for.
struct BrowseRequest
{
    bool open = false;     // open an existing file (Write SRAM), else save one
    std::string name;      // the proposed file name, without extension
    std::string extension; // "srm"
    std::string filter;    // "Save RAM files (*.srm)|*.srm|All files (*.*)|*.*||"
};

class CBackups final : public CSheetPage
{
public:
    explicit CBackups(wxWindow* parent);
    ~CBackups() override;

    // The first showing also does the dialog's own set-up (the device read twice then).
    void OnSetActive() override;

    // The direction's own controls at once; the rest once the device was read.
    void UpdateDirection();
    // Starts reading the device's content; ShowDeviceContent shows it.
    void RefreshDeviceContent();
    // What a refresh read: the games offered and the controls enabled when the content could be
    // listed (true), the direction's label. On the window thread.
    bool ShowDeviceContent(const DeviceContent& content);
    // Whether the page reads the device now; it is disabled meanwhile.
    bool IsReadingDevice() const { return m_task.IsRunning(); }
    void EnableControls(bool enable);
    void UpdateProcessButton();
    void SetCurrentAction(const wxString& text);
    // The range of the current choice. capacityKbit: the device's Save RAM capacity, used for
    // "All memory content".
    void UpdateGameSelection(std::uint32_t capacityKbit);

    // The file dialog of Browse: the chosen file's full path, or nothing when cancelled.
    // Tests replace it; an empty chooser restores the real dialog. Returns the previous one.
    using FileChooser =
        std::function<std::optional<std::string>(wxWindow* parent, const BrowseRequest&)>;
    static FileChooser SetFileChooser(FileChooser chooser);

    const CBackupsState& State() const { return m_state; }
    tavrin::runner::RunStateWord& RunState() { return m_nRunState; }

private:
    void OnReadSram(wxCommandEvent& event);
    void OnWriteSram(wxCommandEvent& event);
    void OnSelchangeGames(wxCommandEvent& event);
    void OnAllMemory(wxCommandEvent& event);
    void OnBrowse(wxCommandEvent& event);
    void OnProcess(wxCommandEvent& event);
    void OnRefresh(wxCommandEvent& event);
    // The choice changed: for "All memory content" the capacity is read from the device first.
    void UpdateChoice();
    bool ShowGames(const DeviceContent& content);
    void FillGames(const std::vector<tavrin::backups::GameEntry>& games);
    std::optional<std::uint32_t> SelectedItemValue() const;

    CBackupsState m_state;
    tavrin::runner::RunStateWord m_nRunState{tavrin::runner::RunState::Idle};
    std::vector<std::uint32_t> m_itemValues; // per games-list entry
    tavrin::backups::TransferRequest m_request;
    bool m_initialised = false; // the first showing's set-up done

    wxRadioButton* m_readSram;
    wxRadioButton* m_writeSram;
    wxChoice* m_games;
    wxCheckBox* m_allMemory;
    wxTextCtrl* m_dataSize;
    wxTextCtrl* m_targetFile;
    wxStaticText* m_directionLabel;
    wxButton* m_browse;
    wxCheckBox* m_verify;
    wxButton* m_process;
    wxTextCtrl* m_currentAction;
    wxGauge* m_progress;
    wxTextCtrl* m_actionsTime;
    std::optional<tavrin::ui::PageRun> m_run;
    tavrin::ui::PageTask m_task{this};
};

} // namespace quorvel
