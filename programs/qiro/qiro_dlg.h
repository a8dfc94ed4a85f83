// SPDX-License-Identifier: GPL-3.0-or-later
// The QIRO main dialog: the controls of the console, their start state, and the forwarding of
// every button to CQiroConsole. It holds no device or file logic of its own.
#pragma once

#include "console_commands.h"
#include "console_controls.h"

#include <memory>
#include <wx/dialog.h>

class wxCheckBox;
class wxChoice;
class wxTextCtrl;

namespace tavrin::qiro
{

// The program's icon in every size the window manager may ask for.
wxIconBundle QiroIcons();

class CQiroDlg : public wxDialog, public ConsoleOutput
{
public:
    CQiroDlg(wxWindow* parent, StartMode mode, ConsoleFiles files);
    ~CQiroDlg() override;

    // Replaces the message boxes and file choosers (tests answer them themselves).
    void SetPrompts(std::unique_ptr<ConsolePrompts> prompts);
    CQiroConsole& Console() { return *m_console; }

    void ShowAbout();

private:
    void CreateControls();
    void AddButton(wxSizer* sizer, ControlId id);
    void OnCommand(wxCommandEvent& event);

    void ShowAnswer(std::string_view text) override;
    void ShowPointer(std::string_view text) override;

    // Forwards to m_prompts, so SetPrompts can replace them after the console exists.
    class PromptsRelay;

    StartMode m_mode;
    std::unique_ptr<ConsolePrompts> m_prompts;
    std::unique_ptr<PromptsRelay> m_relay;
    std::unique_ptr<CQiroConsole> m_console;
    wxTextCtrl* m_pointerBox = nullptr;
    wxTextCtrl* m_answerBox = nullptr;
    wxChoice* m_modeList = nullptr;
    wxCheckBox* m_readSramIntoFile = nullptr;
};

// Message boxes and file dialogs of wx, parented to the console's window.
class WxConsolePrompts : public ConsolePrompts
{
public:
    explicit WxConsolePrompts(wxWindow* parent) : m_parent(parent) {}
    void ShowMessage(std::string_view text) override;
    VerifyChoice AskVerifyFailure(std::string_view text) override;
    std::optional<std::filesystem::path> ChooseUploadFile() override;
    std::optional<std::filesystem::path> ChooseDownloadFile() override;

private:
    wxWindow* m_parent;
};

} // namespace tavrin::qiro
