// SPDX-License-Identifier: GPL-3.0-or-later
// Quorvel's main window: the sheet of pages with its single Exit button and the exit guard.
#pragma once

#include "runner/exit_guard.h"
#include "runner/ui_caller.h"

#include <vector>
#include <wx/dialog.h>

class wxNotebook;
class wxBookCtrlEvent;

namespace quorvel
{

class CDeviceInfo;
class CSheetPage;
class CStoper;

class CQuorvelDlg final : public wxDialog
{
public:
    // Caption: string 1; firstPage: the index of the page shown first.
    CQuorvelDlg(wxWindow* parent = nullptr, int firstPage = 0);
    ~CQuorvelDlg() override;

    CSheetPage* GetPage(int index) const;
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    wxNotebook* GetNotebook() const { return m_notebook; }
    CDeviceInfo* GetDeviceInfoPage() const { return m_pageDeviceInfo; }
    // The waiting panel, once the exit sequence has created it.
    CStoper* GetStoper() const { return m_dlgStoper; }
    bool IsWaitingForDevice() const { return m_exitGuard.IsWaiting(); }

private:
    CSheetPage* AddPage(CSheetPage* page);
    void OnExit(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnPageChanged(wxBookCtrlEvent& event);
    void ShowStoper(bool shown);
    void CloseSheet();

    tavrin::runner::UiCaller m_ui;
    tavrin::runner::ExitGuard m_exitGuard;
    CStoper* m_dlgStoper = nullptr;
    wxNotebook* m_notebook = nullptr;
    std::vector<CSheetPage*> m_pages;
    CSheetPage* m_pageConstructor = nullptr;
    CSheetPage* m_pageBackups = nullptr;
    CDeviceInfo* m_pageDeviceInfo = nullptr;
    bool m_started = false;
};

} // namespace quorvel
