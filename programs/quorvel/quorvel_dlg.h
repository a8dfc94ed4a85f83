// SPDX-License-Identifier: GPL-3.0-or-later
// Quorvel's main window: the sheet of pages with its single Exit button and the exit guard.
#pragma once

#include "runner/exit_guard.h"
#include "runner/ui_caller.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <wx/dialog.h>

class wxNotebook;
class wxBookCtrlEvent;

namespace tavrin::ui
{
class WindowMailbox;
}

namespace quorvel
{

// How a second start knows the sheet (its WM_CLASS) and where it leaves its files for it.
inline constexpr const char* kQuorvelWindowName = "quorvel";
inline constexpr const char* kQuorvelWindowClass = "Quorvel";
inline constexpr const char* kOpenFilesProperty = "_QUORVEL_OPEN_FILES";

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

    // ROM files given on the command line, of this start or of a second one: the Constructor
    // page comes to the front and takes them as Add would.
    void OpenFiles(const std::vector<std::filesystem::path>& files);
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
    std::unique_ptr<tavrin::ui::WindowMailbox> m_openFiles;
    CSheetPage* m_pageConstructor = nullptr;
    CSheetPage* m_pageBackups = nullptr;
    CDeviceInfo* m_pageDeviceInfo = nullptr;
    bool m_started = false;
};

} // namespace quorvel
