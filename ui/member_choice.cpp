// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/member_choice.h"

#include <wx/choicdlg.h>

namespace tavrin::ui
{

// Shows the names in a modal list and maps the chosen row back to the caller's string by its
// index.
std::optional<std::string> ChooseArchiveMember(wxWindow* parent, const wxString& question,
                                               const wxString& caption,
                                               const std::vector<std::string>& members)
{
    wxArrayString names;
    for (const std::string& name : members)
        names.Add(wxString::FromUTF8(name));
    wxSingleChoiceDialog dlg(parent, question, caption, names);
    dlg.SetSelection(0);
    if (dlg.ShowModal() != wxID_OK)
        return std::nullopt;
    const int chosen = dlg.GetSelection();
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= members.size())
        return std::nullopt;
    // Taken from members, not from the dialog's text, so the original bytes survive the conversion
    // made for display.
    return members[static_cast<std::size_t>(chosen)];
}

} // namespace tavrin::ui
