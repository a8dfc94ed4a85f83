#include "wx_test_support.h"

#include <gtest/gtest.h>
#include <thread>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

namespace tessalo_test
{

namespace
{

// A failed wx assertion must fail the test, never open a dialog that blocks the run.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE() << "wx assertion " << cond.utf8_string() << " failed in " << func.utf8_string()
                  << " (" << file.utf8_string() << ":" << line << "): " << msg.utf8_string();
}

class WxEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static char name[] = "tessalo-tests";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        wxApp::SetInstance(new wxApp);
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no X display";
        wxSetAssertHandler(FailOnAssert);
        wxInitAllImageHandlers();
    }
    void TearDown() override { wxEntryCleanup(); }
};

[[maybe_unused]] const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// Longer than the theme's colour transitions.
constexpr auto kThemeTransition = std::chrono::milliseconds(500);
// How long one round of event handling waits for X to catch up.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

} // namespace

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

bool ShowAndWait(wxTopLevelWindow* win)
{
    bool bPainted = false;
    auto onPaint = [&bPainted](wxPaintEvent& event)
    {
        bPainted = true;
        event.Skip();
    };
    win->Bind(wxEVT_PAINT, onPaint);
    win->Show();
    const bool bShown = WaitFor([&] { return bPainted; });
    win->Unbind(wxEVT_PAINT, onPaint);
    // Make it the active window, so that it is drawn active and keys reach it. Without a window
    // manager X gives the focus to the window under the pointer.
    const wxRect r = win->GetScreenRect();
    wxUIActionSimulator().MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    win->Raise();
    return bShown && WaitFor([win] { return win->IsActive(); }, std::chrono::seconds(2));
}

void Click(wxWindow* win)
{
    wxUIActionSimulator sim;
    const wxRect r = win->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    WaitFor([] { return false; }, std::chrono::milliseconds(50));
    sim.MouseClick();
}

bool SaveScreenshot(wxWindow* win, const wxString& path)
{
    // GTK themes fade colour changes in (Adwaita over 200 ms): let them finish.
    WaitFor([] { return false; }, kThemeTransition);
    const wxPoint origin = win->ClientToScreen(wxPoint(0, 0));
    const wxSize size = win->GetClientSize();
    wxBitmap shot(size);
    {
        wxScreenDC screen;
        wxMemoryDC mem(shot);
        mem.Blit(0, 0, size.x, size.y, &screen, origin.x, origin.y);
    }
    return shot.SaveFile(path, wxBITMAP_TYPE_PNG);
}

DialogWatcher::DialogWatcher(std::function<void(wxDialog*)> onDialog)
    : m_onDialog(std::move(onDialog))
{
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
    return Event_Skip;
}

} // namespace tessalo_test
