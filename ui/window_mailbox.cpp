// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/window_mailbox.h"

#include "ui/gtk_widget.h"

#include <wx/toplevel.h>

// GTK and then Xlib, whose macros (None, Status...) would clash with the wx headers.
// clang-format off
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace tavrin::ui
{

namespace
{

// The window's GDK window on X11, realised if need be; nullptr elsewhere.
GdkWindow* X11WindowOf(wxTopLevelWindow* window)
{
    GtkWidget* widget = GtkWidgetOf(window);
    if (widget == nullptr)
        return nullptr;
    // Realising creates the GDK window, and with it the X window id, before the window is first
    // shown.
    gtk_widget_realize(widget);
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    // The X11 macros used on the result are valid only for a window of GDK's X11 backend, so
    // callers treat nullptr as nothing to do.
    return gdkWindow && GDK_IS_X11_WINDOW(gdkWindow) ? gdkWindow : nullptr;
}

} // namespace

void SetWindowClass(wxTopLevelWindow* window, const std::string& name,
                    const std::string& windowClass)
{
    GdkWindow* gdkWindow = X11WindowOf(window);
    if (gdkWindow == nullptr)
        return;
    // XClassHint wants non-const pointers, but XSetClassHint only reads the strings.
    XClassHint hint{const_cast<char*>(name.c_str()), const_cast<char*>(windowClass.c_str())};
    XSetClassHint(GDK_WINDOW_XDISPLAY(gdkWindow), GDK_WINDOW_XID(gdkWindow), &hint);
}

// What the GDK filter needs, kept at a fixed address: GDK holds the raw pointer from
// gdk_window_add_filter until the filter is removed.
struct WindowMailbox::Native
{
    GdkWindow* window = nullptr;
    Display* display = nullptr;
    Atom property = 0;
    WindowMailbox* owner = nullptr;

    static GdkFilterReturn Filter(GdkXEvent* native, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        const auto* event = static_cast<XEvent*>(native);
        // Collect deletes the property, which itself raises a PropertyNotify with state
        // PropertyDelete. Only new values count, so emptying the mailbox does not trigger another
        // read.
        if (event->type == PropertyNotify && event->xproperty.atom == self->property &&
            event->xproperty.state == PropertyNewValue)
            self->owner->Collect();
        // The event is only observed; GDK goes on to handle it as usual.
        return GDK_FILTER_CONTINUE;
    }
};

// Off X11 m_native stays null: no filter is installed and the receiver is never called.
WindowMailbox::WindowMailbox(wxTopLevelWindow* window, std::string property, Receiver receive)
    : m_window(window), m_receive(std::move(receive))
{
    GdkWindow* gdkWindow = X11WindowOf(window);
    if (gdkWindow == nullptr)
        return;
    m_native =
        new Native{gdkWindow, GDK_WINDOW_XDISPLAY(gdkWindow),
                   XInternAtom(GDK_WINDOW_XDISPLAY(gdkWindow), property.c_str(), False), this};
    // The new bit is added to the mask already set, since replacing it would cut off the events
    // GTK asked for.
    gdk_window_set_events(gdkWindow, static_cast<GdkEventMask>(gdk_window_get_events(gdkWindow) |
                                                               GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(gdkWindow, &Native::Filter, m_native);
    // Texts may already be waiting, and they raise no further event. Reading after the filter is
    // in place leaves no gap between the two.
    Collect();
}

WindowMailbox::~WindowMailbox()
{
    if (m_native == nullptr)
        return;
    // The filter goes first, as GDK would otherwise call it with a deleted pointer.
    gdk_window_remove_filter(m_native->window, &Native::Filter, m_native);
    delete m_native;
}

void WindowMailbox::Collect()
{
    // Read and delete in one request, so that nothing appended meanwhile is lost or read twice.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so 1L << 24 allows 64 MiB. The server deletes the property
    // only when the read reaches its end.
    if (XGetWindowProperty(m_native->display, GDK_WINDOW_XID(m_native->window), m_native->property,
                           0, 1L << 24, True, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success ||
        data == nullptr)
        return;
    std::vector<std::string> texts;
    if (format == 8)
    {
        const std::string all(reinterpret_cast<const char*>(data), count);
        // Splits at each NUL: "a\0bc\0" gives "a" at 0, then "bc" at 2, and stops at start = 5. A
        // last text without its NUL is still taken, as substr cuts the oversized length at the
        // end.
        for (std::size_t start = 0; start < all.size();)
        {
            const std::size_t end = all.find('\0', start);
            texts.push_back(all.substr(start, end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    XFree(data);
    // The receiver and texts are copied into the queued call, so it does not touch the mailbox.
    // The delay also keeps the receiver from running inside the constructor or the GDK filter.
    if (!texts.empty())
        m_window->CallAfter([receive = m_receive, texts] { receive(texts); });
}

} // namespace tavrin::ui
