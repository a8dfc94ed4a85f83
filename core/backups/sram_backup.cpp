// SPDX-License-Identifier: GPL-3.0-or-later
#include "backups/sram_backup.h"

#include "backups/sram_walk.h"
#include "files/user_folders.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace tavrin::backups
{

std::filesystem::path SramBackupFolder()
{
    if (auto folder = settings::Lookup(kSramBackupDir))
        return *folder;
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
    const std::uint32_t kb = std::min<std::uint32_t>(capacityKbit / 8u, kSramMaxKB);
    return kb * 1024 < kSramPageBytes ? 0 : kb;
}

} // namespace tavrin::backups
