// SPDX-License-Identifier: GPL-3.0-or-later
// Which ROM of an archive to take when it holds several: a list of the members in archive
// order, the first one chosen. Each program words its own question and caption.
#pragma once

#include <optional>
#include <string>
#include <vector>
#include <wx/string.h>

class wxWindow;

namespace tavrin::ui
{

// The chosen member's name, or nothing when the user cancels.
std::optional<std::string> ChooseArchiveMember(wxWindow* parent, const wxString& question,
                                               const wxString& caption,
                                               const std::vector<std::string>& members);

} // namespace tavrin::ui
