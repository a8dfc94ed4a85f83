// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::ui
{

namespace
{

// The class holds its connection as void*, which keeps Xlib's macros out of the header; this turns
// it back.
Display* Dpy(void* d)
{
    return static_cast<Display*>(d);
}

// A window may vanish between listing it and asking about it: those errors mean "skip it".
// Xlib's handler is process-wide, so it is swapped only around our own requests.
class IgnoreXErrors
{
public:
    explicit IgnoreXErrors(Display* display) : m_display(display)
    {
        // Flushes out errors of earlier requests while the old handler is still set, so that those
        // are not swallowed.
        XSync(m_display, False);
        m_previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~IgnoreXErrors()
    {
        // X errors arrive asynchronously. Waiting for the server here makes those of our own
        // requests reach the ignoring handler; once the old one is back, a late BadWindow could
        // end the program, as Xlib's default handler exits.
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    IgnoreXErrors(const IgnoreXErrors&) = delete;
    IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;

private:
    Display* m_display;
    XErrorHandler m_previous;
};

// Reads a whole property of 32-bit items (windows, atoms).
std::vector<unsigned long> ReadList(Display* display, Window window, Atom property, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    // Reads at most 1 << 16 = 65536 items. A missing property or one of another type still returns
    // Success, so the type and format are checked before the data is used.
    if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        data)
    {
        if (actualType == type && format == 32)
        {
            auto* values = reinterpret_cast<unsigned long*>(data); // Xlib hands out longs
            // Format 32 describes the items on the wire; in memory each one fills an unsigned
            // long, 8 bytes on 64-bit Linux, so reading 32-bit integers would give wrong values.
            items.assign(values, values + count);
        }
        XFree(data);
    }
    return items;
}

// Keeps the server's order, bottom window first, which StackingOrder relies on. A window that has
// gone or has no children gives an empty list.
std::vector<Window> Children(Display* display, Window window)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> list;
    if (XQueryTree(display, window, &root, &parent, &children, &count) && children)
    {
        list.assign(children, children + count);
        XFree(children);
    }
    return list;
}

bool IsMappedViewable(Display* display, Window window)
{
    XWindowAttributes attributes{};
    // IsViewable needs the window and all its ancestors to be mapped, so a mapped client inside an
    // unmapped frame does not count.
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

std::string ReadTitle(Display* display, Window window)
{
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length is in 32-bit units: 1024 covers 4096 bytes of title, and a longer one is cut
    // there.
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &actualType, &format,
                           &count, &after, &data) == Success &&
        data)
    {
        if (actualType == utf8 && format == 8)
            title.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
        // A UTF-8 title is final even when empty; WM_NAME is consulted only when _NET_WM_NAME is
        // missing or of another type.
        if (actualType == utf8)
            return title;
    }
    XTextProperty text{};
    if (XGetWMName(display, window, &text) && text.value)
    {
        // The bytes are taken as they are, without conversion from the encoding the property
        // names.
        title.assign(reinterpret_cast<const char*>(text.value), text.nitems);
        XFree(text.value);
    }
    return title;
}

// Needs an IgnoreXErrors in the caller: the check window may be gone, and then the read of its
// property must come back empty rather than end the program.
bool WindowManagerSupports(Display* display, Atom feature)
{
    const Window root = DefaultRootWindow(display);
    const auto supported =
        ReadList(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM);
    if (std::find(supported.begin(), supported.end(), feature) == supported.end())
        return false;
    // _NET_SUPPORTED may be left over from a window manager that has gone: a live one keeps a
    // check window whose own property names itself.
    const Atom checkAtom = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto check = ReadList(display, root, checkAtom, XA_WINDOW);
    if (check.empty())
        return false;
    const auto self = ReadList(display, static_cast<Window>(check[0]), checkAtom, XA_WINDOW);
    // If the root names window 0x400001, that window's own property must say 0x400001 too. A stale
    // id fails this, and Raise then falls back to plain Xlib calls.
    return !self.empty() && self[0] == check[0];
}

} // namespace

X11Display::X11Display(const char* name) : m_display(XOpenDisplay(name)) {}

X11Display::~X11Display()
{
    if (m_display)
        XCloseDisplay(Dpy(m_display));
}

std::string X11Display::Title(XWindowId window)
{
    if (!m_display)
        return {};
    IgnoreXErrors ignore(Dpy(m_display));
    return ReadTitle(Dpy(m_display), static_cast<Window>(window));
}

std::vector<XWindowId> X11Display::FindViewableTopLevels(const std::string& title)
{
    std::vector<XWindowId> found;
    if (!m_display)
        return found;
    Display* display = Dpy(m_display);
    IgnoreXErrors ignore(display);
    const Window root = DefaultRootWindow(display);

    // Gathers candidates from both sources before asking about titles. Without a window manager
    // the client list is simply empty and the root's tree supplies them all.
    std::vector<Window> candidates;
    for (unsigned long w :
         ReadList(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW))
        candidates.push_back(static_cast<Window>(w));
    for (Window top : Children(display, root))
    {
        candidates.push_back(top);
        for (Window inner : Children(display, top)) // client inside a window manager's frame
            candidates.push_back(inner);
    }
    // A client can be both in the client list and in the tree. With a list of {5, 9}, root
    // children {5, 7} and 9 inside 7, the result is {5, 7, 9}. So matches come out ordered by id,
    // not by stacking.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    for (Window w : candidates)
    {
        if (ReadTitle(display, w) == title && IsMappedViewable(display, w))
            found.push_back(w);
    }
    return found;
}

// True means that a display was open and the request went out. Whether the window really came to
// the front is not checked, as a window manager may decide otherwise and X errors are ignored.
bool X11Display::Raise(XWindowId id)
{
    if (!m_display)
        return false;
    Display* display = Dpy(m_display);
    IgnoreXErrors ignore(display);
    const auto window = static_cast<Window>(id);
    const Window root = DefaultRootWindow(display);
    const Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);

    if (WindowManagerSupports(display, activeWindow))
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = activeWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            2; // source: a pager-like request, honoured by focus stealing rules
        event.xclient.data.l[1] = CurrentTime;
        // Sent to the root with the redirect and notify masks, which is how EWMH requests reach
        // the window manager; the window to raise is named inside the event.
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    else
    {
        XMapRaised(display, window);
        // The server refuses focus for a window that is not viewable yet; the guard swallows that
        // error.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
    XFlush(display);
    return true;
}

std::vector<XWindowId> X11Display::StackingOrder()
{
    std::vector<XWindowId> order;
    if (!m_display)
        return order;
    IgnoreXErrors ignore(Dpy(m_display));
    // Includes unmapped windows, and under a reparenting window manager the frames rather than the
    // clients inside them.
    for (Window w : Children(Dpy(m_display), DefaultRootWindow(Dpy(m_display))))
        order.push_back(w);
    return order;
}

std::string X11Display::WindowClass(XWindowId window)
{
    if (!m_display)
        return {};
    IgnoreXErrors ignore(Dpy(m_display));
    XClassHint hint{};
    std::string windowClass;
    if (XGetClassHint(Dpy(m_display), static_cast<Window>(window), &hint))
    {
        if (hint.res_class)
            windowClass = hint.res_class;
        // Xlib allocates both strings separately, so each is freed, after the class has been
        // copied.
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return windowClass;
}

// Each missing piece, be it the process id, the machine name or the /proc entry, answers false, so
// a window that can't be attributed is treated as someone else's.
bool X11Display::IsOfThisUser(XWindowId window)
{
    if (!m_display)
        return false;
    Display* display = Dpy(m_display);
    IgnoreXErrors ignore(display);
    const auto pids = ReadList(display, static_cast<Window>(window),
                               XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL);
    if (pids.empty() || pids[0] == 0)
        return false;
    // A process id means something only on the machine the window's program runs on.
    XTextProperty machine{};
    std::string machineName;
    if (XGetWMClientMachine(display, static_cast<Window>(window), &machine) && machine.value)
    {
        machineName.assign(reinterpret_cast<const char*>(machine.value), machine.nitems);
        XFree(machine.value);
    }
    // The last byte stays zero because gethostname gets one byte less; a name that fills the
    // buffer may come back without its NUL.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || machineName != host)
        return false;
    struct stat process
    {
    };
    const std::string proc = "/proc/" + std::to_string(pids[0]);
    // The directory /proc/1234 belongs to the user running process 1234. When the process has
    // ended, stat fails and the answer is false.
    return stat(proc.c_str(), &process) == 0 && process.st_uid == getuid();
}

bool X11Display::AppendTexts(XWindowId window, const std::string& property,
                             const std::vector<std::string>& texts)
{
    if (!m_display)
        return false;
    Display* display = Dpy(m_display);
    std::string data;
    // The texts {"a", "bc"} become the 5 bytes "a\0bc\0". The NUL is the separator WindowMailbox
    // splits at, so a text must not contain one itself.
    for (const std::string& text : texts)
        data.append(text).push_back('\0');
    IgnoreXErrors ignore(display);
    // PropModeAppend lets several senders post before the owner reads, as the server adds each
    // block whole. It requires an existing property to have the same type and format.
    XChangeProperty(
        display, static_cast<Window>(window), XInternAtom(display, property.c_str(), False),
        XInternAtom(display, "UTF8_STRING", False), 8, PropModeAppend,
        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    // Waits until the server has handled the append, so the texts are in place before the caller
    // goes on to raise the window or closes the connection.
    XSync(display, False);
    return true;
}

bool RaiseExistingTopLevel(const std::string& title, const std::string& windowClass,
                           const std::string& property, const std::vector<std::string>& texts)
{
    X11Display display;
    if (!display.Valid())
        return false;
    // Takes the first match and stops, so with several matching windows only the one with the
    // lowest id gets the texts and is raised.
    for (XWindowId window : display.FindViewableTopLevels(title))
    {
        // The title alone proves little, so the class and the owner must match as well before
        // another window is written to.
        if (display.WindowClass(window) != windowClass || !display.IsOfThisUser(window))
            continue;
        if (!texts.empty())
            display.AppendTexts(window, property, texts);
        display.Raise(window);
        return true;
    }
    return false;
}

} // namespace tavrin::ui
