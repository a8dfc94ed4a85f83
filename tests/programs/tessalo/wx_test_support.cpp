// SPDX-License-Identifier: GPL-3.0-or-later
#include "wx_test_support.h"

#include "gui_test.h"

#include <wx/dialog.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

namespace tessalo_test
{

// Brings a window up in order, mapped first, then under the pointer, then active, and watches
// dialogs through an application-wide event filter that calls back as they initialise.
bool ShowAndWait(wxTopLevelWindow* win)
{
    win->Show();
    if (!tavrin::ui::testing::WaitForMapped(win->GetTitle().utf8_string()))
        return false;
    // Without a window manager X gives the focus to the window under the pointer.
    const wxRect r = win->GetScreenRect();
    wxUIActionSimulator().MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    win->Raise();
    return tavrin::ui::testing::WaitFor([win] { return win->IsActive(); });
}

DialogWatcher::DialogWatcher(std::function<void(wxDialog*)> onDialog)
    : m_onDialog(std::move(onDialog))
{
    // The application keeps a plain pointer to the filter, so the destructor has to remove it.
    wxEvtHandler::AddFilter(this);
}

DialogWatcher::~DialogWatcher()
{
    wxEvtHandler::RemoveFilter(this);
}

int DialogWatcher::FilterEvent(wxEvent& event)
{
    if (event.GetEventType() == wxEVT_INIT_DIALOG)
        if (auto* dlg = wxDynamicCast(event.GetEventObject(), wxDialog))
            m_onDialog(dlg);
    // Lets normal handling continue, so the dialog still initialises after the callback.
    return Event_Skip;
}

} // namespace tessalo_test
