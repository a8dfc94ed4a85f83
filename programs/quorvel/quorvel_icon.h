// SPDX-License-Identifier: GPL-3.0-or-later
// Quorvel's icon (res/quorvel.svg, built into the program).
#pragma once

#include <wx/iconbndl.h>

namespace quorvel
{

wxIconBundle QuorvelIcon();

} // namespace quorvel
