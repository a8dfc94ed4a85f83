// SPDX-License-Identifier: GPL-3.0-or-later
#include "quorvel_app.h"

#include "quorvel_dlg.h"
#include "resource.h"
#include "ui/x11_windows.h"

#include <cstdio>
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

    // Any viewable top-level titled "Quorvel", of whatever program: bring it to the front and end.
    if (tavrin::ui::RaiseExistingTopLevel(kIdsQuorvel))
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
        sheet.ShowModal();
        SetTopWindow(nullptr);
    }
    return 0;
}

} // namespace quorvel
