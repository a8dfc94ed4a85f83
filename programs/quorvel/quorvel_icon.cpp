// SPDX-License-Identifier: GPL-3.0-or-later
#include "quorvel_icon.h"

#include <wx/bmpbndl.h>
#include <wx/icon.h>

namespace quorvel
{

// Renders the embedded SVG into a bundle of square icons from 16 to 128 pixels, each drawn from
// the vector data rather than scaled from another bitmap.
extern const char kQuorvelSvg[]; // generated from res/quorvel.svg

wxIconBundle QuorvelIcon()
{
    wxIconBundle icons;
    for (int size : {16, 24, 32, 48, 64, 128})
    {
        const wxBitmap bitmap =
            wxBitmapBundle::FromSVG(kQuorvelSvg, wxSize(size, size)).GetBitmap(wxSize(size, size));
        wxIcon icon;
        icon.CopyFromBitmap(bitmap);
        icons.AddIcon(icon);
    }
    return icons;
}

} // namespace quorvel
