// SPDX-License-Identifier: GPL-3.0-or-later
// What the Tessalo window tests need beyond the shared GUI test helpers: a window that is on the
// screen and active, and a look into modal dialogs while they run.
#pragma once

#include <functional>
#include <wx/eventfilter.h>

class wxDialog;
class wxTopLevelWindow;

namespace tessalo_test
{

// Shows `win` and returns true once it is mapped and the active window (drawn active, keys
// reach it).
bool ShowAndWait(wxTopLevelWindow* win);

// While it lives, every dialog that initialises (a modal one just before its loop starts) is
// handed to `onDialog`, which can look at it and end it with CallAfter.
class DialogWatcher : public wxEventFilter
{
public:
    explicit DialogWatcher(std::function<void(wxDialog*)> onDialog);
    ~DialogWatcher() override;
    DialogWatcher(const DialogWatcher&) = delete;
    DialogWatcher& operator=(const DialogWatcher&) = delete;
    int FilterEvent(wxEvent& event) override;

private:
    std::function<void(wxDialog*)> m_onDialog;
};

} // namespace tessalo_test
