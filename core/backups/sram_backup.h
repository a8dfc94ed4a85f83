// SPDX-License-Identifier: GPL-3.0-or-later
// Backups of the whole Save RAM that a content write takes before it erases anything (a new plan
// hands the games other Save RAM slots, so a save must never depend on the old layout), and the
// file writing that never leaves a half-written file.
#pragma once

#include "settings/settings.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>

namespace tavrin::backups
{

inline constexpr const settings::Setting& kSramBackupDir = settings::kSramBackupDir;

// The setting, else $XDG_DATA_HOME/tavrin/sram-backups; empty when the user has no home folder.
std::filesystem::path SramBackupFolder();

// "sram-YYYYMMDD-HHMMSS.srm" in local time.
std::string SramBackupFileName(std::time_t when);

// The KiB of Save RAM a whole-device backup reads: the capacity, at most the 32 KiB the address
// walk covers; 0 when the device has less than one page.
std::uint32_t WholeSramBackupKB(std::uint16_t capacityKbit);

} // namespace tavrin::backups
