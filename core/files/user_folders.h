// SPDX-License-Identifier: GPL-3.0-or-later
// The user's folders: home, the XDG data and configuration homes, and the runtime folder. An
// environment value counts only when it is an absolute path (the XDG rule); the home falls back to
// the password database. Without either the answer is empty: never the current folder, which would
// scatter files wherever a program was started.
#pragma once

#include <filesystem>

namespace tavrin::files
{

// $HOME when absolute, else the password database's home of this user; empty without one.
std::filesystem::path HomeFolder();

// $XDG_DATA_HOME when absolute, else HomeFolder()/.local/share; empty without a home.
std::filesystem::path DataHome();

// $XDG_CONFIG_HOME when absolute, else HomeFolder()/.config; empty without a home.
std::filesystem::path ConfigHome();

// $XDG_RUNTIME_DIR when absolute; empty otherwise (it has no fallback under the home).
std::filesystem::path RuntimeFolder();

} // namespace tavrin::files
