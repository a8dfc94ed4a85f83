// SPDX-License-Identifier: GPL-3.0-or-later
// The content plan's view: one collapsed category per entry, named with the entry's group name,
// holding its ten properties in their order and a "Patch" row. The user's edits of the three
// editable properties go to the plan as they are made; a patch chosen makes the page examine the
// entry's ROM again with it.
#pragma once

#include "content/content_plan.h"

#include <functional>
#include <wx/propgrid/manager.h>

namespace quorvel
{

class CPlanGrid final : public wxPropertyGridManager
{
public:
    using EditHandler = std::function<void(std::size_t entry, std::size_t property,
                                           const tavrin::content::PropertyValue& value)>;
    // The "Patch" row of an entry: the patch file chosen, empty when the row was emptied.
    using PatchHandler = std::function<void(std::size_t entry, const std::string& patch)>;

    CPlanGrid() = default;
    // The window with its page, header ("Property", "Name") and description area. False when the
    // window could not be created.
    bool Create(wxWindow* parent, wxWindowID id, const wxRect& rect, EditHandler onEdit,
                PatchHandler onPatch = nullptr);

    void ClearEntries();
    void AppendEntry(std::size_t index, const tavrin::content::PlanEntry& entry);

    // The category of entry `index`, and its property at `property`.
    wxPGProperty* EntryCategory(std::size_t index) const;
    wxPGProperty* EntryProperty(std::size_t index, std::size_t property) const;
    // Its "Patch" row (a file chooser), after the ten properties.
    wxPGProperty* EntryPatch(std::size_t index) const;
    std::size_t EntryCount() const { return m_entries; }

private:
    void OnChanged(wxPropertyGridEvent& event);

    EditHandler m_onEdit;
    PatchHandler m_onPatch;
    std::size_t m_entries = 0;
    bool m_descriptionShown = false;
};

} // namespace quorvel
