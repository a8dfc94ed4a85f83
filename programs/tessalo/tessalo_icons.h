// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own icons, SVG text built into the binary from resources/*.svg.
#pragma once

#include "tessalo_template.h"

namespace tessalo
{

extern const char* const kAppIconSvg;

// The SVG of a group box icon; nullptr for IconArt::None.
const char* GroupIconSvg(IconArt art);

} // namespace tessalo
