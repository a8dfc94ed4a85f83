// SPDX-License-Identifier: GPL-3.0-or-later
#include "backups/sram_backup.h"

#include "backups/sram_walk.h"
#include "device/device_link.h"
#include "files/replacing_file.h"
#include "files/user_folders.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::backups
{

std::filesystem::path SramBackupFolder()
{
    if (auto folder = settings::Lookup(kSramBackupDir))
        return *folder;
    // An empty base is returned as it is: appending to it would give a relative path, and backups
    // would land under the current directory.
    const std::filesystem::path base = files::DataHome();
    return base.empty() ? base : base / "tavrin" / "sram-backups";
}

std::string SramBackupFileName(std::time_t when)
{
    std::tm local{};
    ::localtime_r(&when, &local);
    char name[64];
    std::strftime(name, sizeof name, "sram-%Y%m%d-%H%M%S.srm", &local);
    return name;
}

std::uint32_t WholeSramBackupKB(std::uint16_t capacityKbit)
{
    // 256 Kbit is 32 KiB. 8 Kbit is 1 KiB, less than one 2 KiB page, and becomes 0.
    const std::uint32_t kb = std::min<std::uint32_t>(capacityKbit / 8u, kSramMaxKB);
    return kb * 1024 < kSramPageBytes ? 0 : kb;
}

bool SramBackupEnabled()
{
    // Only the exact text "0" turns the backup off; any other value leaves it on.
    return settings::GetString(kSramBackupSetting) != "0";
}

namespace
{

// A file name in the folder that no earlier backup has.
std::filesystem::path FreeBackupPath(const std::filesystem::path& folder)
{
    std::filesystem::path path = folder / SramBackupFileName(std::time(nullptr));
    // The stem is taken once from the first name, so a second clash gives "-3" and not "-2-3".
    // Counting starts at 2 because the name without a suffix is the first.
    const std::string stem = path.stem().string();
    for (int n = 2; std::filesystem::exists(path); ++n)
        path = folder / (stem + "-" + std::to_string(n) + ".srm");
    return path;
}

} // namespace

SramBackupResult BackUpWholeSaveRam(std::string_view noDevice, device::DeviceSession* session)
{
    using Outcome = SramBackupResult::Outcome;
    SramBackupResult result;
    // The optional lets one variable be built either on the caller's session or with a link of its
    // own, and the code below then uses it through a single reference.
    std::optional<device::CDeviceLink> held;
    if (session)
        held.emplace(*session);
    else
        held.emplace();
    device::CDeviceLink& link = *held;
    if (!link.Open(false))
    {
        // Busy is reported when either the general check or this link's own failed open says so.
        // With a session the link's text is used as the error; without one, the busy text or the
        // caller's noDevice wording.
        result.busy = device::CDeviceLink::IsBusy() ||
                      link.LastResult().failure == device::DeviceFailure::Busy;
        result.error = session       ? link.LastResult().Text()
                       : result.busy ? "Device busy"
                                     : std::string(noDevice);
        return result;
    }
    result.kb = WholeSramBackupKB(link.GetSaveRamCapacity());
    if (result.kb == 0)
    {
        result.outcome = Outcome::NoSaveRam;
        return result;
    }
    std::vector<std::uint8_t> bytes;
    const SramReadResult read =
        ReadSaveRamRange(link, SramPageAddr(0), result.kb, bytes, /*verify=*/true);
    // The whole content is in memory by now, so the device is let go before any file work starts.
    link.Close();
    if (!read.ok)
    {
        // The page number counts from 0 and the offset is within that page, not within the whole
        // Save RAM.
        result.error = "Save RAM page " + std::to_string(read.failedPage) +
                       (read.readsDiffer ? " read differently twice (offset " +
                                               std::to_string(read.differ.offset) + ")"
                                         : " could not be read");
        return result;
    }
    const std::filesystem::path folder = SramBackupFolder();
    if (folder.empty())
    {
        result.error = "no home folder for the Save RAM backup: set sram_backup_dir";
        return result;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
    {
        result.error = "can't create " + folder.string() + ": " + ec.message();
        return result;
    }
    // The path is filled in before the write, so it names a finished backup only when the outcome
    // is Taken.
    result.path = FreeBackupPath(folder);
    if (!files::WriteFileReplacing(result.path, bytes, result.error))
        return result;
    // The outcome starts as Failed and changes to Taken only here, so the early returns that set
    // just an error already report a failure.
    result.outcome = Outcome::Taken;
    return result;
}

std::string DescribeSramBackup(const SramBackupResult& result)
{
    switch (result.outcome)
    {
    case SramBackupResult::Outcome::Taken:
        return "Save RAM backup: " + result.path.string() + " (" + std::to_string(result.kb) +
               " KiB)";
    case SramBackupResult::Outcome::NoSaveRam:
        return "Save RAM backup: the device has no Save RAM to back up.";
    case SramBackupResult::Outcome::Failed:
        break;
    }
    return "Save RAM backup failed, nothing was erased: " + result.error;
}

} // namespace tavrin::backups
