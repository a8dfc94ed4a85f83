// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader learns about a control (GTK's ATK objects, which the AT-SPI bridge
// publishes). wx has no accessibility API of its own on GTK, so this reaches the GTK widgets.
#pragma once

#include <vector>
#include <wx/string.h>

class wxWindow;

namespace tavrin::ui
{

// The field is named by its label (the label's text without a closing colon) and the two are
// related both ways (labelled-by / label-for), so a screen reader says the label with the value.
void LabelField(wxWindow* label, wxWindow* field);
// A name for a field without a label of its own on screen.
void SetAccessibleName(wxWindow* field, const wxString& name);
// Why a value is doubtful, for a value that is painted red: the accessible description and the
// tooltip. An empty text removes both.
void SetDoubtReason(wxWindow* field, const wxString& reason);

// What the accessibility layer reports; for tests and checks.
wxString AccessibleName(wxWindow* field);
wxString AccessibleDescription(wxWindow* field);
// The names of the objects the field's labelled-by relation points at.
std::vector<wxString> LabelledByNames(wxWindow* field);

} // namespace tavrin::ui
