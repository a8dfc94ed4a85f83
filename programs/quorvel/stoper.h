// SPDX-License-Identifier: GPL-3.0-or-later
// The waiting panel shown over the page while the sheet waits for the device at exit.
#pragma once

#include <wx/panel.h>

namespace quorvel
{

class CStoper final : public wxPanel
{
public:
    // Created hidden, as a child of the sheet, at (100, 100) dialog units.
    explicit CStoper(wxWindow* sheet);
};

} // namespace quorvel
