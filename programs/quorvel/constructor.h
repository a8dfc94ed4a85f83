// SPDX-License-Identifier: GPL-3.0-or-later
// The Constructor page ("ROM MakeUP/Constructor"): the device's capacity, the content plan in its
// property grid with Add, Clear and Refresh, and the write run with its progress, action clock
// and Write/Stop button. Its decisions are ConstructorLogic's; this class holds the controls.
#pragma once

#include "constructor_logic.h"
#include "sheet_page.h"

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

class wxButton;
class wxCheckBox;
class wxGauge;
class wxTextCtrl;

namespace tavrin::ui
{
class PageRun;
}

namespace quorvel
{

class CPlanGrid;

class CConstructor final : public CSheetPage, private ConstructorView
{
public:
    // query and allocate: the device capacity and the content buffer (tests replace them).
    explicit CConstructor(
        wxWindow* parent,
        ConstructorLogic::CapacityQuery query = tavrin::content::QueryDeviceCapacity,
        ConstructorLogic::Allocator allocate = nullptr);
    ~CConstructor() override;

    tavrin::runner::RunStateWord* StopOnExit() override { return &m_nRunState; }

    const ConstructorLogic& Logic() const { return m_logic; }
    CPlanGrid* Grid() const { return m_PropGrid; }
    tavrin::runner::RunState RunState() const { return m_nRunState.load(); }

    // The page's services for a run (also from the worker, through its sink).
    void SetCurrentAction(std::string_view text);
    void EnableControls(bool enable) { m_logic.EnableControls(enable); }

    // ROM files from the command line, taken as Add takes a chosen file; not while a write runs.
    void OpenFiles(const std::vector<std::filesystem::path>& files);

private:
    void CreateControls();
    void CreatePropertyGrid();

    void OnRefresh(wxCommandEvent& event);
    void OnSingleRom(wxCommandEvent& event);
    void OnAdd(wxCommandEvent& event);
    void OnClear(wxCommandEvent& event);
    void OnWrite(wxCommandEvent& event);

    // ConstructorView
    void EnableControl(PlanControl control, bool enable) override;
    bool IsControlEnabled(PlanControl control) const override;
    bool IsSingleRomChecked() const override;
    void CheckSingleRom(bool checked) override;
    void SetAddCaption(std::string_view caption) override;
    void ShowCapacity(const CapacityTexts& texts) override;
    void ClearGrid() override;
    void AppendEntry(std::size_t index, const tavrin::content::PlanEntry& entry) override;
    std::optional<tavrin::content::RomChoice> ChooseRomFile() override;
    bool AskYesNo(std::string_view question) override;
    void ShowStopMessage(std::string_view text) override;
    void ShowMessage(std::string_view text) override;

    wxWindow* Control(PlanControl control) const;

    tavrin::runner::RunStateWord m_nRunState{tavrin::runner::RunState::Idle};
    ConstructorLogic m_logic;

    wxTextCtrl* m_romPages = nullptr;
    wxTextCtrl* m_freePages = nullptr;
    wxTextCtrl* m_ramKbit = nullptr;
    wxTextCtrl* m_freeRam = nullptr;
    wxCheckBox* m_singleRom = nullptr;
    wxButton* m_refresh = nullptr;
    wxWindow* m_placeholder = nullptr;
    CPlanGrid* m_PropGrid = nullptr;
    wxButton* m_add = nullptr;
    wxButton* m_clear = nullptr;
    wxTextCtrl* m_currentAction = nullptr;
    wxCheckBox* m_verify = nullptr;
    wxGauge* m_progress = nullptr;
    wxTextCtrl* m_actionsTime = nullptr;
    wxButton* m_write = nullptr;
    std::unique_ptr<tavrin::ui::PageRun> m_run;
    wxString m_lastFolder; // where the file dialog opens
};

} // namespace quorvel
