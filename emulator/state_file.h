// SPDX-License-Identifier: GPL-3.0-or-later
// The emulator's state on disk: one file holding both flash chips, the Save RAM, the erase
// counter and the mode byte. A save writes a temporary file beside it, syncs it and renames it
// over the old one, so a crash at any moment leaves either the old or the new state.
#pragma once

#include "emulator/device_model.h"

#include <filesystem>
#include <string>

namespace tavrin::emu
{

// $XDG_DATA_HOME/tavrin/emulator/state.bin, else ~/.local/share/tavrin/emulator/state.bin;
// empty when the user has no home folder.
std::filesystem::path DefaultStatePath();

enum class LoadResult
{
    Loaded,
    Missing, // no file yet: a fresh device
    Invalid, // unreadable, wrong size or checksum: error says why
};

LoadResult LoadState(const std::filesystem::path& path, DeviceState& state, std::string& error);
// Creates the parent folder when needed. False with error on any failure; the old file stays.
bool SaveState(const std::filesystem::path& path, const DeviceState& state, std::string& error);

// Takes the lock that keeps one emulator per state file (beside it, "<file>.lock"). Returns the
// descriptor that holds it, or -1 with error when another process holds it.
int LockStateFile(const std::filesystem::path& path, std::string& error);

} // namespace tavrin::emu
