#include "qiro_app.h"

#include "console_files.h"
#include "qiro_dlg.h"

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

    {
        CQiroDlg dialog(nullptr, m_mode, ConsoleFilesFromSettings());
        dialog.ShowModal();
    }
    return false; // the program ends with the dialog
}

} // namespace tavrin::qiro
