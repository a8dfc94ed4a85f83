// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/entry_completion.h"

#include <mutex>

// clang-format off
#include <gtk/gtk.h>
// clang-format on

namespace tavrin::ui
{

namespace
{

// Runs before the entry's own "insert-text" handlers, the completion's among them.
gboolean OnInsertText(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count == 0 || !G_VALUE_HOLDS_OBJECT(&values[0]))
        return TRUE;
    auto* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!GTK_IS_ENTRY(object))
        return TRUE;
    GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(object));
    if (completion != nullptr && gtk_entry_completion_get_model(completion) == nullptr &&
        gtk_entry_completion_get_inline_completion(completion))
        gtk_entry_completion_set_inline_completion(completion, FALSE);
    return TRUE; // stay installed
}

} // namespace

void KeepInlineCompletionToItsList()
{
    static std::once_flag installed;
    std::call_once(installed,
                   []
                   {
                       // The signal exists once the class does; the class stays for the process.
                       g_type_class_ref(GTK_TYPE_ENTRY);
                       const guint signal = g_signal_lookup("insert-text", GTK_TYPE_ENTRY);
                       if (signal != 0)
                           g_signal_add_emission_hook(signal, 0, OnInsertText, nullptr, nullptr);
                   });
}

} // namespace tavrin::ui
