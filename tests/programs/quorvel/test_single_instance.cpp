// SPDX-License-Identifier: GPL-3.0-or-later
// The real program, started twice under Xvfb.
#include "gui_test.h"
#include "support/temp_dir.h"
#include "ui/x11_windows.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <wx/uiaction.h>

// clang-format off
#include <X11/Xlib.h>
// clang-format on

extern char** environ;

using namespace tavrin::ui;
using namespace tavrin::ui::testing;

namespace
{

pid_t StartQuorvel(const std::filesystem::path& deviceRoot)
{
    setenv("TAVRIN_DEVICE_DIR", deviceRoot.c_str(), 1);
    char* argv[] = {const_cast<char*>(QUORVEL_PROGRAM), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, QUORVEL_PROGRAM, nullptr, nullptr, argv, environ) != 0)
        return -1;
    return pid;
}

// The exit status, or nothing while the process still runs after `limit`.
std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > end)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

void Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    if (!WaitExit(pid, 5s))
    {
        kill(pid, SIGKILL);
        WaitExit(pid, 5s);
    }
}

// A plain window of another X client.
struct ForeignWindow
{
    explicit ForeignWindow(const char* title)
    {
        display = XOpenDisplay(nullptr);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 700, 0, 0,
                                     0x808080);
        XStoreName(display, window, title);
        XMapRaised(display, window);
        XSync(display, False);
    }
    ~ForeignWindow() { XCloseDisplay(display); }
    Display* display;
    Window window;
};

std::ptrdiff_t StackPosition(X11Display& x11, XWindowId window)
{
    const auto order = x11.StackingOrder();
    return std::find(order.begin(), order.end(), window) - order.begin();
}

} // namespace

TEST(SingleInstance, ASecondStartRaisesTheFirstAndEndsWithoutAWindow)
{
    tavrin::testing::TempDir root;
    X11Display x11;
    ASSERT_TRUE(x11.FindViewableTopLevels("Quorvel").empty()) << "a Quorvel window is left over";

    const pid_t first = StartQuorvel(root.Path());
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForMapped("Quorvel", 15s));
    const auto windows = x11.FindViewableTopLevels("Quorvel");
    ASSERT_EQ(windows.size(), 1u);

    ForeignWindow cover("cover");
    ASSERT_LT(StackPosition(x11, windows[0]), StackPosition(x11, cover.window));

    const pid_t second = StartQuorvel(root.Path());
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitExit(second, 15s), std::optional<int>(0));
    EXPECT_EQ(x11.FindViewableTopLevels("Quorvel"), windows) << "the second copy showed a window";
    EXPECT_GT(StackPosition(x11, windows[0]), StackPosition(x11, cover.window))
        << "the first copy was not raised";
    EXPECT_FALSE(WaitExit(first, 0ms).has_value()) << "the first copy ended";

    // Escape on its window presses Exit; with no device link open the program ends.
    auto* display = static_cast<Display*>(x11.Native());
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, static_cast<Window>(windows[0]), DefaultRootWindow(display), 40,
                          40, &x, &y, &child);
    wxUIActionSimulator sim;
    sim.MouseMove(x, y);
    PumpEvents(100ms);
    sim.Char(WXK_ESCAPE);
    const auto status = WaitExit(first, 10s);
    EXPECT_EQ(status, std::optional<int>(0));
    if (!status)
        Stop(first);
}

TEST(SingleInstance, AnyProgramsWindowTitledQuorvelStopsTheStart)
{
    tavrin::testing::TempDir root;
    ForeignWindow other("Quorvel");
    X11Display x11;
    const pid_t pid = StartQuorvel(root.Path());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid, 15s), std::optional<int>(0));
    const auto windows = x11.FindViewableTopLevels("Quorvel");
    EXPECT_EQ(windows, std::vector<XWindowId>{other.window});
}
