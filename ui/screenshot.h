// SPDX-License-Identifier: GPL-3.0-or-later
// Screenshots of wx windows as a person sees them, for the docs and for GUI tests to look at.
// The pixels are read from the X screen (the window must be mapped and uncovered, as it is under
// Xvfb without a window manager), after the window's pending paints were processed.
#pragma once

#include <wx/image.h>
#include <wx/string.h>

class wxWindow;

namespace tavrin::ui
{

// The window's on-screen pixels; an invalid image without an X display or a mapped window.
wxImage CaptureWindow(wxWindow* window);
// Captures and writes a PNG. False (with the reason in *error) when either step fails.
bool SaveWindowPng(wxWindow* window, const wxString& path, wxString* error = nullptr);

} // namespace tavrin::ui
