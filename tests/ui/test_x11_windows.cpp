// SPDX-License-Identifier: GPL-3.0-or-later
// The window finder against plain Xlib windows: another program's windows, as the single
// instance rule sees them.
#include "gui_test.h"
#include "ui/x11_windows.h"

#include <algorithm>
#include <gtest/gtest.h>

// Xlib's macros (None, Bool...) clash with other headers: last.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <string>
#include <unistd.h>

using namespace tavrin::ui;

namespace
{

// Windows of a separate X connection, like those of another process.
class OtherClient
{
public:
    OtherClient() : m_display(XOpenDisplay(nullptr)) {}
    ~OtherClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display* Connection() const { return m_display; }

    Window Create(const char* title, bool map, const char* netTitle = nullptr)
    {
        Window w = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 10, 10, 200, 100, 0,
                                       0, 0xFFFFFF);
        XStoreName(m_display, w, title);
        if (netTitle)
        {
            XChangeProperty(m_display, w, XInternAtom(m_display, "_NET_WM_NAME", False),
                            XInternAtom(m_display, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(netTitle),
                            static_cast<int>(std::char_traits<char>::length(netTitle)));
        }
        if (map)
            XMapWindow(m_display, w);
        XSync(m_display, False);
        return w;
    }

    // Marks the window as a program's: its WM_CLASS class, and the process and machine that
    // own it (what GTK sets on every top-level).
    void SetOwner(Window w, const char* windowClass, long pid, const char* machine)
    {
        XClassHint hint{const_cast<char*>("probe"), const_cast<char*>(windowClass)};
        XSetClassHint(m_display, w, &hint);
        if (pid != 0)
        {
            XChangeProperty(m_display, w, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL,
                            32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        XTextProperty text{};
        char* list[] = {const_cast<char*>(machine)};
        if (XStringListToTextProperty(list, 1, &text))
        {
            XSetWMClientMachine(m_display, w, &text);
            XFree(text.value);
        }
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

std::string HostName()
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

bool Contains(const std::vector<XWindowId>& list, Window w)
{
    return std::find(list.begin(), list.end(), static_cast<XWindowId>(w)) != list.end();
}

} // namespace

TEST(X11Windows, FindsOnlyViewableWindowsWithExactlyThatTitle)
{
    OtherClient other;
    ASSERT_NE(other.Connection(), nullptr) << "no X display";
    const Window shown = other.Create("Quorvel", true);
    const Window hidden = other.Create("Quorvel", false);
    const Window longer = other.Create("Quorvel 2", true);
    const Window prefix = other.Create("Quorve", true);
    // _NET_WM_NAME wins over WM_NAME, as a desktop shows it.
    const Window netNamed = other.Create("something else", true, "Quorvel");
    const Window netOther = other.Create("Quorvel", true, "Not Quorvel");

    X11Display x11;
    ASSERT_TRUE(x11.Valid());
    const auto found = x11.FindViewableTopLevels("Quorvel");
    EXPECT_TRUE(Contains(found, shown));
    EXPECT_TRUE(Contains(found, netNamed));
    EXPECT_FALSE(Contains(found, hidden));
    EXPECT_FALSE(Contains(found, longer));
    EXPECT_FALSE(Contains(found, prefix));
    EXPECT_FALSE(Contains(found, netOther));

    XUnmapWindow(other.Connection(), shown);
    XSync(other.Connection(), False);
    EXPECT_FALSE(Contains(x11.FindViewableTopLevels("Quorvel"), shown));
}

TEST(X11Windows, RaiseWithoutWindowManagerPutsTheWindowOnTop)
{
    OtherClient other;
    ASSERT_NE(other.Connection(), nullptr);
    const Window lower = other.Create("raise-me", true);
    const Window upper = other.Create("cover", true);

    X11Display x11;
    auto order = x11.StackingOrder();
    auto pos = [&](Window w)
    { return std::find(order.begin(), order.end(), static_cast<XWindowId>(w)) - order.begin(); };
    ASSERT_LT(pos(lower), pos(upper));

    const auto found = x11.FindViewableTopLevels("raise-me");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(x11.Raise(found.front()));
    XSync(static_cast<Display*>(x11.Native()), False);
    order = x11.StackingOrder();
    EXPECT_GT(pos(lower), pos(upper));
    EXPECT_EQ(order.back(), static_cast<XWindowId>(lower));
}

// Only the program's own window counts: its title, its class, this user's process on this
// machine. Each row is one window that is alone on the screen with that title.
TEST(X11Windows, RaiseExistingTopLevelCountsOnlyThisProgramsWindowsOfThisUser)
{
    tavrin::ui::testing::OtherUsersProcess stranger;
    const std::string host = HostName();
    struct Case
    {
        const char* what;
        const char* windowClass; // nullptr: no WM_CLASS at all
        long pid;
        std::string machine;
        bool counts;
    };
    const Case cases[] = {
        {"ours", "Probe", getpid(), host, true},
        {"a title alone (xmessage -title)", nullptr, 0, host, false},
        {"another program's class", "Xmessage", getpid(), host, false},
        {"no process id", "Probe", 0, host, false},
        {"another user's process", "Probe", stranger.Pid(), host, false},
        {"another machine's process", "Probe", getpid(), host + "-elsewhere", false},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OtherClient other;
        ASSERT_NE(other.Connection(), nullptr);
        const std::string title = "probe-window-" + std::to_string(n++);
        EXPECT_FALSE(RaiseExistingTopLevel(title, "Probe"));
        const Window w = other.Create(title.c_str(), false);
        if (c.windowClass)
            other.SetOwner(w, c.windowClass, c.pid, c.machine.c_str());
        XMapWindow(other.Connection(), w);
        XSync(other.Connection(), False);
        EXPECT_EQ(RaiseExistingTopLevel(title, "Probe"), c.counts);
    }
}

// A second start hands its files to the first one's window: the texts pile up in the window's
// property, each ended by a NUL, until its owner takes them.
TEST(X11Windows, TextsHandedToAWindowAreAppendedToItsMailbox)
{
    OtherClient other;
    ASSERT_NE(other.Connection(), nullptr);
    const Window w = other.Create("mailbox-probe", true);
    other.SetOwner(w, "Probe", getpid(), HostName().c_str());
    ASSERT_TRUE(RaiseExistingTopLevel("mailbox-probe", "Probe", "_PROBE_MAILBOX", {"/a b.smc"}));
    ASSERT_TRUE(RaiseExistingTopLevel("mailbox-probe", "Probe", "_PROBE_MAILBOX",
                                      {"/c.sfc", "/d\xC3\xA9.smc"}));

    Display* d = other.Connection();
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(d, w, XInternAtom(d, "_PROBE_MAILBOX", False), 0, 1024, False,
                                 AnyPropertyType, &type, &format, &count, &after, &data),
              Success);
    ASSERT_NE(data, nullptr);
    const std::string texts(reinterpret_cast<const char*>(data), count);
    XFree(data);
    EXPECT_EQ(type, XInternAtom(d, "UTF8_STRING", False));
    EXPECT_EQ(texts, std::string("/a b.smc\0/c.sfc\0/d\xC3\xA9.smc\0", 25));
}

namespace
{

// Just enough of a window manager for the raise request: it announces _NET_ACTIVE_WINDOW and
// takes the root's substructure redirection, so it receives the client messages sent there.
class FakeWindowManager
{
public:
    FakeWindowManager() : m_display(XOpenDisplay(nullptr))
    {
        Display* d = m_display;
        const Window root = DefaultRootWindow(d);
        m_check = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
        const Atom checkAtom = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        XChangeProperty(d, root, checkAtom, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&m_check), 1);
        XChangeProperty(d, m_check, checkAtom, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&m_check), 1);
        Atom supported = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&supported), 1);
        XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(d, False);
    }
    ~FakeWindowManager()
    {
        // The display is shared with the other GUI tests: leave no window manager behind.
        const Window root = DefaultRootWindow(m_display);
        XDeleteProperty(m_display, root, XInternAtom(m_display, "_NET_SUPPORTED", False));
        XDeleteProperty(m_display, root, XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False));
        XDestroyWindow(m_display, m_check);
        XCloseDisplay(m_display);
    }

    // The window of the next _NET_ACTIVE_WINDOW request, or 0 after a second without one.
    Window NextActivation()
    {
        const Atom active = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        for (int i = 0; i < 100; ++i)
        {
            while (XPending(m_display))
            {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == active)
                    return event.xclient.window;
            }
            usleep(10000);
        }
        return 0;
    }

private:
    Display* m_display;
    Window m_check = 0;
};

} // namespace

TEST(X11Windows, RaiseWithAWindowManagerAsksItToActivateTheWindow)
{
    OtherClient other;
    ASSERT_NE(other.Connection(), nullptr);
    const Window target = other.Create("activate-me", true); // mapped before the manager came
    X11Display x11;
    const auto found = x11.FindViewableTopLevels("activate-me");
    ASSERT_EQ(found.size(), 1u);

    FakeWindowManager manager;
    EXPECT_TRUE(x11.Raise(found.front()));
    EXPECT_EQ(manager.NextActivation(), target);
}
