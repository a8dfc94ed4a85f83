// SPDX-License-Identifier: GPL-3.0-or-later
// Asks a top-level window of any process to close, as a window manager's close button does.
// Apart from the tests: Xlib's macros clash with GoogleTest's names.
#pragma once

#include "ui/x11_windows.h"

namespace tavrin::qiro::testing
{

bool RequestClose(ui::X11Display& display, ui::XWindowId window);

} // namespace tavrin::qiro::testing
