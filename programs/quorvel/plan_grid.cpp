// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan_grid.h"

#include <wx/propgrid/advprops.h>
#include <wx/propgrid/props.h>
#include <wx/settings.h>

namespace quorvel
{

using namespace tavrin::content;

namespace
{

// The description area: the property's name and its text.
constexpr int kDescriptionLines = 3;

// Property names are global in a grid: each carries its entry and position.
wxString CategoryName(std::size_t entry)
{
    return wxString::Format("entry%zu", entry);
}

wxString PropertyName(std::size_t entry, std::size_t property)
{
    return wxString::Format("entry%zu.%zu", entry, property);
}

constexpr const char* kPatchLabel = "Patch";
constexpr const char* kPatchHelp =
    "An IPS, BPS or UPS patch applied to the ROM before it is written; empty for none.";
constexpr const char* kPatchWildcard =
    "ROM patches (*.ips;*.bps;*.ups)|*.ips;*.IPS;*.bps;*.BPS;*.ups;*.UPS|All files|*";

wxString PatchName(std::size_t entry)
{
    return wxString::Format("entry%zu.patch", entry);
}

bool ParsePropertyName(const wxString& name, std::size_t& entry, std::size_t& property)
{
    unsigned long e = 0;
    unsigned long p = 0;
    wxString rest;
    if (!name.StartsWith("entry", &rest))
        return false;
    const wxString entryText = rest.BeforeFirst('.');
    const wxString propertyText = rest.AfterFirst('.');
    if (!entryText.ToULong(&e) || !propertyText.ToULong(&p))
        return false;
    entry = e;
    property = p;
    return true;
}

wxString Utf8(const std::string& text)
{
    return wxString::FromUTF8(text);
}

} // namespace

bool CPlanGrid::Create(wxWindow* parent, wxWindowID id, const wxRect& rect, EditHandler onEdit,
                       PatchHandler onPatch)
{
    m_onPatch = std::move(onPatch);
    // No wxPG_AUTO_SORT: entries and their properties stay in the order they were added. The
    // description area is switched on once the window has its size: created with it, the
    // manager lays the area out for a width of 0 first, which GTK rejects.
    if (!wxPropertyGridManager::Create(parent, id, rect.GetPosition(), rect.GetSize(),
                                       long{wxPG_SPLITTER_AUTO_CENTER} | long{wxPG_TOOLTIPS} |
                                           long{wxBORDER_SUNKEN}))
        return false;
    Bind(wxEVT_SIZE,
         [this](wxSizeEvent& event)
         {
             event.Skip();
             if (m_descriptionShown || event.GetSize().x <= 0)
                 return;
             m_descriptionShown = true;
             // After the manager's own size handling has taken the width.
             CallAfter(
                 [this]
                 {
                     SetWindowStyleFlag(GetWindowStyleFlag() | wxPG_DESCRIPTION);
                     SetDescBoxHeight(GetCharHeight() * kDescriptionLines);
                 });
         });
    m_onEdit = std::move(onEdit);
    AddPage();
    ShowHeader();
    SetColumnTitle(0, "Property");
    SetColumnTitle(1, "Name");
    // Entry names in the window's text colour: the default grey reads as disabled.
    GetGrid()->SetCaptionTextColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    Bind(wxEVT_PG_CHANGED, &CPlanGrid::OnChanged, this);
    return true;
}

void CPlanGrid::ClearEntries()
{
    GetPage(0)->Clear();
    // The description of a removed row must not stay behind.
    SetDescription(wxEmptyString, wxEmptyString);
    m_entries = 0;
    Refresh();
}

void CPlanGrid::AppendEntry(std::size_t index, const PlanEntry& entry)
{
    auto* category = new wxPropertyCategory(Utf8(entry.groupName), CategoryName(index));
    Append(category);
    for (std::size_t i = 0; i < kPropertyCount; ++i)
    {
        const PropertySpec& row = kEntryProperties[i];
        const wxString label(row.name.data(), row.name.size());
        const wxString name = PropertyName(index, i);
        wxPGProperty* prop = nullptr;
        switch (row.kind)
        {
        case PropertyKind::Bool:
            prop = new wxBoolProperty(label, name, entry.HasHeader());
            prop->SetAttribute(wxPG_BOOL_USE_CHECKBOX, true);
            break;
        case PropertyKind::Choice:
        {
            // Choosing only: an enum property has no text to type into.
            wxPGChoices choices;
            int selected = 0;
            const std::vector<std::string> options = RomConfigurationOptions();
            for (std::size_t o = 0; o < options.size(); ++o)
            {
                choices.Add(Utf8(options[o]), static_cast<int>(o));
                if (options[o] == entry.Text(i))
                    selected = static_cast<int>(o);
            }
            prop = new wxEnumProperty(label, name, choices, selected);
            break;
        }
        case PropertyKind::Text:
        case PropertyKind::Number:
            prop = new wxStringProperty(label, name, Utf8(entry.DisplayText(i)));
            break;
        }
        prop->SetHelpString(wxString(row.description.data(), row.description.size()));
        AppendIn(category, prop);
        if (!row.editable)
            prop->Enable(false);
    }
    auto* patch = new wxFileProperty(kPatchLabel, PatchName(index),
                                     wxString(entry.patch.c_str(), *wxConvFileName));
    patch->SetAttribute(wxPG_FILE_WILDCARD, kPatchWildcard);
    patch->SetAttribute(wxPG_DIALOG_TITLE, "Choose a patch for this ROM");
    patch->SetHelpString(kPatchHelp);
    AppendIn(category, patch);
    Collapse(category);
    ++m_entries;
}

wxPGProperty* CPlanGrid::EntryCategory(std::size_t index) const
{
    return GetPropertyByName(CategoryName(index));
}

wxPGProperty* CPlanGrid::EntryProperty(std::size_t index, std::size_t property) const
{
    return GetPropertyByName(PropertyName(index, property));
}

wxPGProperty* CPlanGrid::EntryPatch(std::size_t index) const
{
    return GetPropertyByName(PatchName(index));
}

void CPlanGrid::OnChanged(wxPropertyGridEvent& event)
{
    wxPGProperty* prop = event.GetProperty();
    std::size_t entry = 0;
    std::size_t property = 0;
    unsigned long patched = 0;
    if (prop && m_onPatch && prop->GetName().EndsWith(".patch") &&
        prop->GetName().Mid(5).BeforeFirst('.').ToULong(&patched))
    {
        entry = patched;
        // The value holds the whole path; the row shows only the file's name.
        const std::string patch(prop->GetValue().GetString().fn_str());
        // The grid is rebuilt for the new examination: not inside its own event.
        CallAfter([this, entry, patch] { m_onPatch(entry, patch); });
        return;
    }
    if (!prop || !m_onEdit || !ParsePropertyName(prop->GetName(), entry, property) ||
        property >= kPropertyCount)
        return;
    switch (kEntryProperties[property].kind)
    {
    case PropertyKind::Bool:
        m_onEdit(entry, property, prop->GetValue().GetBool());
        break;
    case PropertyKind::Choice:
    case PropertyKind::Text:
        m_onEdit(entry, property, prop->GetValueAsString().utf8_string());
        break;
    case PropertyKind::Number: // shown only: the plan's counts
        break;
    }
}

} // namespace quorvel
