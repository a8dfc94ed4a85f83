// SPDX-License-Identifier: GPL-3.0-or-later
// Tessalo: shows the SNES header of one ROM file and repairs its checksum.
#include "tessalo_dlg.h"
#include "ui/entry_completion.h"
#include "ui/info_options.h"

#include <cstdio>
#include <wx/app.h>
#include <wx/cmdline.h>

class CTessaloApp : public wxApp
{
public:
    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineHelp(wxCmdLineParser& parser) override;
    int OnRun() override;

private:
    wxString m_startFile;
    bool m_helpOnly = false;
};

wxIMPLEMENT_APP_NO_MAIN(CTessaloApp);

namespace
{

constexpr const char* kUsage = R"(Usage: tessalo [OPTION] [FILE]
Shows the SNES internal header of a ROM file: title, map mode and speed, ROM type, sizes,
country, publisher, version, and the stored against the computed checksum; doubtful values are
painted red. "Fix CRC" writes the correct checksum pair into the file.
)";

} // namespace

int main(int argc, char** argv)
{
    return tavrin::ui::WindowProgramMain(argc, argv, "tessalo", kUsage);
}

void CTessaloApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    wxApp::OnInitCmdLine(parser);
    parser.SetLogo("Tessalo: shows the SNES header of a ROM file and repairs its checksum.\n");
    parser.AddParam("FILE", wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL);
}

// --help is a successful run, not a failed start.
bool CTessaloApp::OnCmdLineHelp(wxCmdLineParser& parser)
{
    std::fputs(parser.GetUsageString().utf8_str(), stdout);
    m_helpOnly = true;
    return true;
}

int CTessaloApp::OnRun()
{
    return m_helpOnly ? 0 : wxApp::OnRun();
}

bool CTessaloApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    if (parser.GetParamCount() > 0)
        m_startFile = parser.GetParam(0);
    return wxApp::OnCmdLineParsed(parser);
}

bool CTessaloApp::OnInit()
{
    if (!wxApp::OnInit())
        return false;
    if (m_helpOnly)
        return true;
    SetAppDisplayName("Tessalo");
    tavrin::ui::KeepInlineCompletionToItsList(); // the file dialogs' location entry
    // The program ends when its one window closes.
    auto* dlg = new CTessaloDlg();
    SetTopWindow(dlg);
    dlg->Show();
    if (!m_startFile.empty())
    {
        // After the window is on screen, so that a failure's message box has its parent.
        const wxString path = m_startFile;
        dlg->CallAfter([dlg, path] { dlg->OpenFile(path); });
    }
    return true;
}
