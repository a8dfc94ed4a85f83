// SPDX-License-Identifier: GPL-3.0-or-later
// The real program, started twice under Xvfb; a second start beside an in-process sheet.
#include "constructor.h"
#include "emulator/emulator.h"
#include "gui_test.h"
#include "sheet_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "ui/x11_windows.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <wx/notebook.h>
#include <wx/uiaction.h>

// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

using namespace tavrin::ui;
using namespace tavrin::ui::testing;

namespace
{

using tavrin::testing::SpawnedProgram;

// The program with `args`, started in `folder` when one is given.
SpawnedProgram StartQuorvel(const std::filesystem::path& deviceRoot,
                            std::vector<std::string> args = {},
                            const std::filesystem::path& folder = {})
{
    setenv("TAVRIN_DEVICE_DIR", deviceRoot.c_str(), 1);
    args.insert(args.begin(), QUORVEL_PROGRAM);
    tavrin::testing::SpawnOptions options;
    options.folder = folder;
    return SpawnedProgram(args, options);
}

// A plain window of another X client; with a class and a process id, it claims to be that
// program's window of that process.
struct ForeignWindow
{
    explicit ForeignWindow(const char* title, const char* windowClass = nullptr, long pid = 0)
    {
        display = XOpenDisplay(nullptr);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 700, 0, 0,
                                     0x808080);
        XStoreName(display, window, title);
        if (windowClass)
        {
            XClassHint hint{const_cast<char*>("foreign"), const_cast<char*>(windowClass)};
            XSetClassHint(display, window, &hint);
        }
        if (pid)
        {
            XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False),
                            XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&pid), 1);
        }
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

    auto first = StartQuorvel(root.Path());
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitForMapped("Quorvel", 15s));
    const auto windows = x11.FindViewableTopLevels("Quorvel");
    ASSERT_EQ(windows.size(), 1u);

    ForeignWindow cover("cover");
    ASSERT_LT(StackPosition(x11, windows[0]), StackPosition(x11, cover.window));

    auto second = StartQuorvel(root.Path());
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.WaitExit(15s), std::optional<int>(0));
    EXPECT_EQ(x11.FindViewableTopLevels("Quorvel"), windows) << "the second copy showed a window";
    EXPECT_GT(StackPosition(x11, windows[0]), StackPosition(x11, cover.window))
        << "the first copy was not raised";
    EXPECT_FALSE(first.WaitExit(0ms).has_value()) << "the first copy ended";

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
    EXPECT_EQ(first.WaitExit(10s), std::optional<int>(0));
}

// Another program's window titled "Quorvel" (xmessage -title Quorvel, a file manager on a
// folder of that name), or one that claims the class but is another user's, never stops a start.
TEST(SingleInstance, OnlyQuorvelsOwnWindowStopsTheStart)
{
    tavrin::testing::TempDir root;
    OtherUsersProcess stranger;
    ForeignWindow plain("Quorvel");
    ForeignWindow noProcess("Quorvel", "Quorvel");
    ForeignWindow otherUser("Quorvel", "Quorvel", stranger.Pid());
    X11Display x11;
    const auto foreign = x11.FindViewableTopLevels("Quorvel");
    ASSERT_EQ(foreign.size(), 3u);

    auto quorvel = StartQuorvel(root.Path());
    ASSERT_TRUE(quorvel.Started());
    // Its own window comes up beside the three.
    EXPECT_TRUE(WaitFor([&] { return x11.FindViewableTopLevels("Quorvel").size() == 4; }, 15s));
    EXPECT_FALSE(quorvel.WaitExit(0ms).has_value()) << "the start was stopped";
}

// `quorvel lorom.smc hirom.smc` beside a running Quorvel: the names (relative to the second
// start's folder) reach the running window, whose Constructor page comes forward and takes them
// as Add would; the second start ends with status 0 and shows nothing.
using quorvel::testing::SheetTest;

TEST_F(SheetTest, ASecondStartHandsItsRomFilesToTheRunningWindow)
{
    tavrin::emu::EmulatorOptions options;
    options.root = DeviceRoot();
    tavrin::emu::CEmulator emulator(options);
    std::string error;
    ASSERT_TRUE(emulator.Start(error)) << error;
    ScriptedMessageBoxes boxes({}, wxOK);
    auto* page = dynamic_cast<quorvel::CConstructor*>(m_sheet->GetPage(0));
    ASSERT_NE(page, nullptr);
    m_sheet->GetNotebook()->SetSelection(2);
    PumpEvents();

    auto second = StartQuorvel(DeviceRoot(), {"lorom-sample.smc", "hirom-sample.smc"},
                               std::filesystem::path(TAVRIN_BINARY_DIR) / "samples");
    ASSERT_TRUE(second.Started());
    std::optional<int> status;
    EXPECT_TRUE(WaitFor(
        [&]
        {
            status = second.WaitExit(0ms);
            return status.has_value();
        },
        15s));
    EXPECT_EQ(status, std::optional<int>(0));
    if (!status)
        second.Stop();

    EXPECT_TRUE(WaitFor([&] { return page->Logic().Plan().Entries().size() == 2; }));
    EXPECT_EQ(m_sheet->GetNotebook()->GetSelection(), 0);
    const auto& entries = page->Logic().Plan().Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[0].groupName.find("lorom-sample.smc"), std::string::npos);
    EXPECT_NE(entries[1].groupName.find("hirom-sample.smc"), std::string::npos);
    EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts().front().utf8_string();
    X11Display x11;
    EXPECT_EQ(x11.FindViewableTopLevels("Quorvel").size(), 1u)
        << "the second start showed a window";
    emulator.Stop();
}
