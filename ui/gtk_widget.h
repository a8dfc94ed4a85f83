// SPDX-License-Identifier: GPL-3.0-or-later
// The GTK widget behind a wx window, for what wx does not wrap on GTK (the accessibility
// objects, the X11 window's properties). Include the GTK headers where the widget is used.
#pragma once

#include <wx/window.h>

namespace tavrin::ui
{

// wx on GTK keeps the widget as the window's handle; nullptr for none or a window not created.
inline GtkWidget* GtkWidgetOf(wxWindow* window)
{
    return window ? static_cast<GtkWidget*>(window->GetHandle()) : nullptr;
}

} // namespace tavrin::ui
