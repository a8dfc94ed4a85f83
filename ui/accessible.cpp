// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/accessible.h"

#include "ui/gtk_widget.h"

#include <wx/control.h>
#include <wx/window.h>

// clang-format off
#include <gtk/gtk.h>
// clang-format on

namespace tavrin::ui
{

namespace
{

// The widget that holds the text: wx wraps a multi-line text view in a scrolled window.
AtkObject* AccessibleOf(wxWindow* window)
{
    // Null for a missing window or one not yet created; the callers each test for it, so they do
    // nothing or return an empty result.
    GtkWidget* widget = GtkWidgetOf(window);
    if (widget == nullptr)
        return nullptr;
    // Only one level is unwrapped, and a container without a child stands for itself.
    if (GTK_IS_SCROLLED_WINDOW(widget) || GTK_IS_EVENT_BOX(widget))
    {
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)))
            widget = child;
    }
    return gtk_widget_get_accessible(widget);
}

// ATK hands out null for a name or description that was never set; that becomes an empty string.
wxString FromUtf8(const char* text)
{
    return text ? wxString::FromUTF8(text) : wxString();
}

} // namespace

void LabelField(wxWindow* label, wxWindow* field)
{
    AtkObject* labelObject = AccessibleOf(label);
    AtkObject* fieldObject = AccessibleOf(field);
    // Both objects are needed before anything changes, so a missing one leaves no one-sided
    // relation and no name.
    if (labelObject == nullptr || fieldObject == nullptr)
        return;
    atk_object_add_relationship(fieldObject, ATK_RELATION_LABELLED_BY, labelObject);
    atk_object_add_relationship(labelObject, ATK_RELATION_LABEL_FOR, fieldObject);
    // The first trim makes a closing colon the last character, the second takes blanks that stood
    // before it: "&Name : " goes through "Name : ", "Name :" and "Name " to "Name".
    wxString name = wxControl::RemoveMnemonics(label->GetLabel());
    name.Trim();
    if (name.EndsWith(":"))
        name.RemoveLast();
    SetAccessibleName(field, name.Trim());
}

void SetAccessibleName(wxWindow* field, const wxString& name)
{
    if (AtkObject* object = AccessibleOf(field))
        atk_object_set_name(object, name.utf8_str());
}

void SetDoubtReason(wxWindow* field, const wxString& reason)
{
    if (reason.empty())
        field->UnsetToolTip();
    else
        field->SetToolTip(reason);
    // Done for an empty reason too, so that an earlier description does not outlast the doubt.
    if (AtkObject* object = AccessibleOf(field))
        atk_object_set_description(object, reason.utf8_str());
}

wxString AccessibleName(wxWindow* field)
{
    AtkObject* object = AccessibleOf(field);
    return object ? FromUtf8(atk_object_get_name(object)) : wxString();
}

wxString AccessibleDescription(wxWindow* field)
{
    AtkObject* object = AccessibleOf(field);
    return object ? FromUtf8(atk_object_get_description(object)) : wxString();
}

std::vector<wxString> LabelledByNames(wxWindow* field)
{
    std::vector<wxString> names;
    AtkObject* object = AccessibleOf(field);
    if (object == nullptr)
        return names;
    // This call returns a reference of our own, released below. The relation and its targets
    // belong to the set, so the names are copied out before that.
    AtkRelationSet* relations = atk_object_ref_relation_set(object);
    if (relations == nullptr)
        return names;
    if (AtkRelation* relation =
            atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY))
    {
        GPtrArray* targets = atk_relation_get_target(relation);
        for (guint i = 0; targets && i < targets->len; ++i)
            names.push_back(FromUtf8(
                atk_object_get_name(static_cast<AtkObject*>(g_ptr_array_index(targets, i)))));
    }
    g_object_unref(relations);
    return names;
}

} // namespace tavrin::ui
