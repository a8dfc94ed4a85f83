// SPDX-License-Identifier: GPL-3.0-or-later
// Every message box of the GUI programs goes through here, so that GUI tests can read and answer
// them instead of blocking on a modal dialog.
#pragma once

#include <functional>
#include <wx/string.h>

class wxWindow;

namespace tavrin::ui
{

// Shows text with wx message-box style bits (wxYES_NO, wxOK, wxICON_*); returns wxYES, wxNO,
// wxOK or wxCANCEL. The caption is the application's display name.
int MessageBox(wxWindow* parent, const wxString& text, long style);
// Yes/No question: true for Yes.
bool AskYesNo(wxWindow* parent, const wxString& question);

using MessageBoxHandler = std::function<int(wxWindow* parent, const wxString& text, long style)>;
// Replaces the real dialog (an empty handler restores it); returns the previous handler.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

} // namespace tavrin::ui
