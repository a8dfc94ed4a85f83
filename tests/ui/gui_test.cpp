// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui_test.h"

#include "ui/colours.h"
#include "ui/message_box.h"
#include "ui/x11_windows.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/window.h>

namespace tavrin::ui::testing
{

// Drives the wx event loop from test code, sends real input through it and gathers what the tests
// check. The waits test a condition and pump events for 5 ms between tries, so handlers run on the
// calling thread while a test waits. Clicks and key presses pump after the pointer move, so the
// move is handled before the input that depends on it. The scripted boxes and the other user's
// process are scoped: the destructor undoes what the constructor set up.
void PumpEvents(std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    // The clock is looked at after the body, so even a zero duration handles pending events once.
    do
    {
        wxTheApp->ProcessPendingEvents();
        // With true, a Yield inside another Yield returns quietly instead of raising a wx assert.
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < end);
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        PumpEvents(5ms);
    }
    return true;
}

bool WaitForMapped(const std::string& title, std::chrono::milliseconds limit)
{
    X11Display x11;
    if (!x11.Valid())
        return false;
    return WaitFor([&] { return !x11.FindViewableTopLevels(title).empty(); }, limit);
}

void Click(wxWindow* window)
{
    wxUIActionSimulator sim;
    const wxRect r = window->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    PumpEvents(30ms);
    sim.MouseClick();
    PumpEvents(50ms);
}

void PressKey(wxWindow* window, int keyCode)
{
    wxUIActionSimulator sim;
    const wxRect r = window->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    window->SetFocus();
    PumpEvents(30ms);
    sim.Char(keyCode);
    PumpEvents(50ms);
}

ScriptedMessageBoxes::ScriptedMessageBoxes(std::deque<int> answers, int otherwise)
    : m_answers(std::move(answers)), m_otherwise(otherwise)
{
    SetMessageBoxHandler(
        [this](wxWindow*, const wxString& text, long)
        {
            // The text is recorded before an answer is chosen, so boxes answered by m_otherwise
            // are listed too.
            m_texts.push_back(text);
            if (m_answers.empty())
                return m_otherwise;
            const int answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        });
}

ScriptedMessageBoxes::~ScriptedMessageBoxes()
{
    // The handler holds this, so it must be gone before the object is.
    SetMessageBoxHandler({});
}

double TextContrast(const wxImage& shot, const wxRect& area)
{
    // Cropped to the image, since reading a pixel outside it is invalid.
    const wxRect inside = area.Intersect(wxRect(0, 0, shot.GetWidth(), shot.GetHeight()));
    if (inside.IsEmpty())
        return 1.0;
    std::map<unsigned long, int> counts;
    auto pixel = [&shot](int x, int y)
    { return wxColour(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y)); };
    for (int y = inside.y; y <= inside.GetBottom(); ++y)
        for (int x = inside.x; x <= inside.GetRight(); ++x)
            ++counts[pixel(x, y).GetRGB()];
    // With 90 white and 10 black pixels, white is the background and black gives the best ratio,
    // 21.
    const auto background =
        std::max_element(counts.begin(), counts.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    wxColour back;
    back.SetRGB(static_cast<wxUint32>(background->first));
    double best = 1.0;
    for (const auto& [rgb, count] : counts)
    {
        wxColour colour;
        colour.SetRGB(static_cast<wxUint32>(rgb));
        best = std::max(best, tavrin::ui::ContrastRatio(colour, back));
    }
    return best;
}

OtherUsersProcess::OtherUsersProcess()
{
    if (getuid() != 0)
    {
        // Process 1 belongs to root, so it is another user's here. m_child stays -1 and the
        // destructor kills nothing.
        m_pid = 1;
        return;
    }
    m_child = fork();
    if (m_child == 0)
    {
        constexpr uid_t kNobody = 65534;
        if (setuid(kNobody) == 0)
            pause();
        // _exit skips the exit handlers and static destructors inherited from the test program.
        _exit(1);
    }
    m_pid = m_child;
}

OtherUsersProcess::~OtherUsersProcess()
{
    if (m_child > 0)
    {
        kill(m_child, SIGKILL);
        // Reaps the killed child, which would otherwise stay a zombie.
        waitpid(m_child, nullptr, 0);
    }
}

wxString ScreenshotPath(const wxString& fileName)
{
    wxString dir;
    if (!wxGetEnv("TAVRIN_SCREENSHOT_DIR", &dir) || dir.empty())
        dir = wxString(TAVRIN_BINARY_DIR) + "/screenshots";
    wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return dir + "/" + fileName;
}

} // namespace tavrin::ui::testing
