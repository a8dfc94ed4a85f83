// What the Tessalo window tests need from wx: one application for the whole test program, an
// assert handler that fails the test instead of opening a dialog, waiting for windows to reach
// the screen, simulated clicks and a screenshot.
#pragma once

#include <chrono>
#include <functional>
#include <wx/eventfilter.h>
#include <wx/string.h>

class wxDialog;
class wxWindow;
class wxTopLevelWindow;

namespace tessalo_test
{

// Runs wx events until `done` holds or `timeout` has passed; returns `done()`.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Shows `win` and returns true once it has been drawn on the screen and is the active window.
bool ShowAndWait(wxTopLevelWindow* win);

// A real mouse click (XTest) on the middle of `win`.
void Click(wxWindow* win);

// Saves what the screen shows of `win`, frame excluded, as a PNG file.
bool SaveScreenshot(wxWindow* win, const wxString& path);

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
