// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gui_thread.h"

#include <wx/app.h>
#include <wx/thread.h>

namespace tavrin::ui
{

// Queues callables for the wx event loop; without an application object the callable is dropped
// and the caller gets false.
bool WxUiThread::Post(std::function<void()> fn)
{
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return false;
    app->CallAfter(std::move(fn)); // queues a thread-safe event
    return true;
}

bool WxUiThread::IsCurrent() const
{
    return wxThread::IsMain();
}

WxUiThread& GuiThread()
{
    static WxUiThread thread;
    return thread;
}

} // namespace tavrin::ui
