// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/message_box.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

namespace tavrin::ui
{

namespace
{

// Holds the one process-wide handler, empty at first; MessageBox consults it on every call,
// AskYesNo by way of MessageBox, and SetMessageBoxHandler swaps it.
MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}

} // namespace

int MessageBox(wxWindow* parent, const wxString& text, long style)
{
    if (Handler())
        return Handler()(parent, text, style);
    // Before the application object exists the caption is simply empty.
    const wxString caption = wxTheApp ? wxTheApp->GetAppDisplayName() : wxString();
    return wxMessageBox(text, caption, style, parent);
}

bool AskYesNo(wxWindow* parent, const wxString& question)
{
    return MessageBox(parent, question, wxYES_NO | wxICON_QUESTION) == wxYES;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    // The caller can pass this back later to undo the replacement.
    MessageBoxHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

} // namespace tavrin::ui
