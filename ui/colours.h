// SPDX-License-Identifier: GPL-3.0-or-later
// Text colours that stay legible whatever the desktop's theme. A window either paints its own
// background, and then sets every text colour on it too (UseWhitePage), or follows the theme,
// and then fixed colours such as the headline blue are shaded until they stand out from the
// theme's background (LegibleOn).
#pragma once

#include <wx/colour.h>

class wxWindow;

namespace tavrin::ui
{

// WCAG's figure for body text: a text/background contrast of at least 4.5 : 1.
inline constexpr double kMinTextContrast = 4.5;

// WCAG relative luminance, 0 (black) to 1 (white).
double RelativeLuminance(const wxColour& colour);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double ContrastRatio(const wxColour& a, const wxColour& b);

// `colour` where it reaches `minRatio` against `background`; else the least changed shade of it,
// toward white on a dark background and toward black on a light one, that does.
wxColour LegibleOn(const wxColour& colour, const wxColour& background,
                   double minRatio = kMinTextContrast);

// The window and its group boxes are painted white, as the dialog templates have it. Every text
// drawn straight on that white (labels, check boxes, radio buttons, group box captions) gets a
// dark text colour of its own unless it already has one, so a dark theme's light text never
// lands on it. Entries, lists and buttons keep the theme's colours: they paint their own
// background. Call it once the controls exist.
void UseWhitePage(wxWindow* page);

} // namespace tavrin::ui
