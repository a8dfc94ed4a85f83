// SPDX-License-Identifier: GPL-3.0-or-later
#include "quorvel_app.h"

#include "quorvel_dlg.h"
#include "resource.h"
#include "ui/entry_completion.h"
#include "ui/x11_windows.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <wx/snglinst.h>
#include <wx/utils.h>

namespace quorvel
{

CQuorvelApp::CQuorvelApp() = default;
CQuorvelApp::~CQuorvelApp() = default;

bool CQuorvelApp::OnInit()
{
    SetAppName("quorvel");
    SetAppDisplayName(kIdsQuorvel); // the caption of the program's message boxes
    // The file dialogs' location entry.
    tavrin::ui::KeepInlineCompletionToItsList();

    // Every argument is a ROM file (--help and --version were answered before wx started).
    std::vector<std::string> texts;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i].utf8_string();
        if (!optionsEnd && arg == "--")
        {
            optionsEnd = true;
            continue;
        }
        std::error_code error;
        std::filesystem::path file = std::filesystem::absolute(argv[i].fn_str().data(), error);
        m_files.push_back(error ? std::filesystem::path(argv[i].fn_str().data()) : file);
        texts.push_back(m_files.back().string());
    }

    // Quorvel's own window (title, window class, this user): bring it to the front, hand it the
    // files and end. Another program's window of the same title does not count.
    if (tavrin::ui::RaiseExistingTopLevel(kIdsQuorvel, kQuorvelWindowClass, kOpenFilesProperty,
                                          texts))
    {
        m_secondCopy = true;
        return true;
    }
    // Where the window list cannot be read (no X11, e.g. a pure Wayland session), a lock per
    // display still keeps a second copy from starting; it cannot raise the first one.
    wxString display;
    if (!wxGetEnv("DISPLAY", &display))
        wxGetEnv("WAYLAND_DISPLAY", &display);
    display.Replace("/", "_");
    m_checker =
        std::make_unique<wxSingleInstanceChecker>("quorvel-" + wxGetUserId() + "-" + display);
    if (m_checker->IsAnotherRunning())
    {
        std::fprintf(stderr, "Quorvel is already running on this display.\n");
        m_secondCopy = true;
    }
    return true;
}

int CQuorvelApp::OnRun()
{
    if (m_secondCopy)
        return 0;
    {
        CQuorvelDlg sheet(nullptr, 0);
        SetTopWindow(&sheet);
        if (!m_files.empty())
            sheet.CallAfter([&sheet, files = m_files] { sheet.OpenFiles(files); });
        sheet.ShowModal();
        SetTopWindow(nullptr);
    }
    return 0;
}

} // namespace quorvel
