// SPDX-License-Identifier: GPL-3.0-or-later
// Backups of the whole Save RAM that a content write takes before it erases anything (a new plan
// hands the games other Save RAM slots, so a save must never depend on the old layout), and the
// file writing that never leaves a half-written file.
#pragma once

#include "settings/settings.h"

namespace tavrin::device
{
class DeviceSession;
}

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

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

inline constexpr std::string_view kMsgSramBackupRunning = "Save RAM backup...";

// The setting that turns the backup before a content write off ("0").
inline constexpr const settings::Setting& kSramBackupSetting = settings::kSramBackup;
bool SramBackupEnabled();

struct SramBackupResult
{
    enum class Outcome
    {
        Taken,
        NoSaveRam, // the device has less than one page: nothing to keep
        Failed,
    };
    Outcome outcome = Outcome::Failed;
    std::filesystem::path path; // kTaken: the new file
    std::uint32_t kb = 0;
    std::string error; // kFailed: why, for "Save RAM backup failed, nothing was erased: ..."
    bool busy = false; // kFailed: the device is held by another run or program
};

// Reads the device's whole Save RAM, each page twice (a difference fails the backup), into a new
// file of SramBackupFolder() named by SramBackupFileName (with "-2", "-3"... when taken). Opens
// and closes its own link, on `session` when the caller holds the device. `noDevice` words a
// missing device for the caller's program.
SramBackupResult BackUpWholeSaveRam(std::string_view noDevice,
                                    device::DeviceSession* session = nullptr);

// "Save RAM backup: PATH (32 KiB)", "Save RAM backup: the device has no Save RAM to back up." or
// "Save RAM backup failed, nothing was erased: WHY".
std::string DescribeSramBackup(const SramBackupResult& result);

} // namespace tavrin::backups
