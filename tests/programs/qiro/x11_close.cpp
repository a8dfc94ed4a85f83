// SPDX-License-Identifier: GPL-3.0-or-later
#include "x11_close.h"

#include <X11/Xlib.h>

namespace tavrin::qiro::testing
{

// Sends the window's owner a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW; true means
// that Xlib could encode the event, not that the window closed.
bool RequestClose(ui::X11Display& x11, ui::XWindowId window)
{
    auto* display = static_cast<Display*>(x11.Native());
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &close) != 0;
    // XSendEvent leaves the request in Xlib's buffer; the flush sends it now.
    XFlush(display);
    return sent;
}

} // namespace tavrin::qiro::testing
