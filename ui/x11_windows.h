// SPDX-License-Identifier: GPL-3.0-or-later
// Finding and raising top-level windows by title on an X11 display (Xlib, EWMH). The single
// instance rule of Quorvel uses it (with the window's class and owner, so that another
// program's window of the same title does not count); GUI tests use it to wait until a window
// is really mapped.
//
// Only viewable windows count: GTK creates hidden top-levels titled with the program's name.
// Candidates are the window manager's client list (_NET_CLIENT_LIST) and, for a display without
// a window manager or with a reparenting one, the root's children and their children.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::ui
{

using XWindowId = std::uint64_t;

class X11Display
{
public:
    // Opens $DISPLAY (or `name`). Valid() is false without an X server (e.g. pure Wayland).
    explicit X11Display(const char* name = nullptr);
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    bool Valid() const { return m_display != nullptr; }
    void* Native() const { return m_display; } // Display*

    // Viewable top-level windows whose title (_NET_WM_NAME, else WM_NAME) is exactly `title`.
    std::vector<XWindowId> FindViewableTopLevels(const std::string& title);
    // Brings the window to the front: _NET_ACTIVE_WINDOW with a window manager that supports
    // it, else XMapRaised and the input focus.
    bool Raise(XWindowId window);
    // Top-level stacking order, bottom first (the root's children).
    std::vector<XWindowId> StackingOrder();
    // The window's title as FindViewableTopLevels reads it.
    std::string Title(XWindowId window);
    // The class part of the window's WM_CLASS ("Quorvel"); empty without one.
    std::string WindowClass(XWindowId window);
    // Whether the window is of a process of this user on this machine (_NET_WM_PID and
    // WM_CLIENT_MACHINE); false when the window does not say.
    bool IsOfThisUser(XWindowId window);
    // Appends each text, ended by a NUL, to a UTF8_STRING property of the window: a mailbox that
    // the window's owner empties (PropertyInbox).
    bool AppendTexts(XWindowId window, const std::string& property,
                     const std::vector<std::string>& texts);

private:
    void* m_display = nullptr;
};

// The single-instance step: if a viewable top-level titled `title` of this program (WM_CLASS
// class `windowClass`) and of this user exists, hand it `texts` in its `property` mailbox when
// there are any, raise it and return true. A window of another program or user with the same
// title does not count. False when there is none, or no X display to look at.
bool RaiseExistingTopLevel(const std::string& title, const std::string& windowClass,
                           const std::string& property = {},
                           const std::vector<std::string>& texts = {});

} // namespace tavrin::ui
