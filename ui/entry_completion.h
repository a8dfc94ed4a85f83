// SPDX-License-Identifier: GPL-3.0-or-later
// GTK's file chooser: its location entry keeps inline completion on after it dropped its list of
// names (the typed path goes through a folder that does not exist), and from then on every key
// typed there makes GTK log "gtk_tree_model_get_iter_first: assertion ... failed".
#pragma once

namespace tavrin::ui
{

// From now on in this process, an entry whose completion has no list of names gets inline
// completion off before the completion sees the typed text; GTK turns it on again when the
// entry loads the next folder's names. Call once GTK runs (in the application's OnInit); later
// calls do nothing.
void KeepInlineCompletionToItsList();

} // namespace tavrin::ui
