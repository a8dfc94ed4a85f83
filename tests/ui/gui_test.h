// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for GUI tests under Xvfb. Link `tavrin_gui_testing`: it brings its own main(), which
// starts wx, makes every wx assert a test failure instead of a modal dialog, and runs the tests.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>
#include <wx/string.h>

class wxImage;
class wxRect;
class wxWindow;

namespace tavrin::ui::testing
{

using namespace std::chrono_literals;

// Runs the wx event loop for a while (handles paints, CallAfter, timers).
void PumpEvents(std::chrono::milliseconds duration = 50ms);
// Runs the event loop until pred holds; false after `limit`.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms);
// Waits until a viewable X top-level with exactly this title exists (a shown wx window may not
// be mapped yet).
bool WaitForMapped(const std::string& title, std::chrono::milliseconds limit = 5000ms);

// Clicks the middle of a window with the real X input path (wxUIActionSimulator) and lets the
// event loop handle it.
void Click(wxWindow* window);
// Presses a key with the real X input path, pointer over `window` so the key goes to it.
void PressKey(wxWindow* window, int keyCode);

// Answers message boxes (tavrin::ui::MessageBox) while alive and records their texts.
class ScriptedMessageBoxes
{
public:
    // answers: wxYES, wxNO, wxOK... in order; when they run out, `otherwise`.
    explicit ScriptedMessageBoxes(std::deque<int> answers = {}, int otherwise = 0);
    ~ScriptedMessageBoxes();
    ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
    ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

    void Answer(std::deque<int> answers) { m_answers = std::move(answers); }
    const std::vector<wxString>& Texts() const { return m_texts; }

private:
    std::deque<int> m_answers;
    int m_otherwise;
    std::vector<wxString> m_texts;
};

// The contrast ratio (WCAG) of the text drawn in `area` of `shot` against its background: the
// most common colour there is the background, the pixel that stands out most from it the text.
// 1 when the area shows one colour only, as a text drawn in its background's colour does.
double TextContrast(const wxImage& shot, const wxRect& area);

// A process of another user while it lives, for the checks of whose a window is: a child that
// gave up root, or init when the tests do not run as root.
class OtherUsersProcess
{
public:
    OtherUsersProcess();
    ~OtherUsersProcess();
    OtherUsersProcess(const OtherUsersProcess&) = delete;
    OtherUsersProcess& operator=(const OtherUsersProcess&) = delete;
    long Pid() const { return m_pid; }

private:
    int m_child = -1;
    long m_pid = 0;
};

// Where tests write screenshots: $TAVRIN_SCREENSHOT_DIR, else the build tree.
wxString ScreenshotPath(const wxString& fileName);

} // namespace tavrin::ui::testing
