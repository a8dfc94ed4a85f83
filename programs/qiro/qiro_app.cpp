// SPDX-License-Identifier: GPL-3.0-or-later
#include "qiro_app.h"

#include "console_files.h"
#include "qiro_dlg.h"
#include "ui/entry_completion.h"

#include <string>
#include <vector>

namespace tavrin::qiro
{

bool CQiroApp::OnInit()
{
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i].utf8_string());
    m_mode = ParseStartMode(JoinCommandLine(arguments));
    SetAppDisplayName(wxString::FromUTF8(kDialogTitle.data(), kDialogTitle.size()));
    tavrin::ui::KeepInlineCompletionToItsList(); // the file dialogs' location entry

    return true;
}

int CQiroApp::OnRun()
{
    // The program is the dialog: it ends when the dialog closes, whatever the dialog returned.
    CQiroDlg dialog(nullptr, m_mode, ConsoleFilesFromSettings());
    dialog.ShowModal();
    return 0;
}

} // namespace tavrin::qiro
