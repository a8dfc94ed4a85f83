// SPDX-License-Identifier: GPL-3.0-or-later
#include "console_files.h"

#include "files/user_folders.h"
#include "settings/settings.h"

#include <cstdlib>
#include <string>

namespace tavrin::qiro
{

const settings::Setting& kSaveRamDumpFile = settings::kQiroDumpFile;
const settings::Setting& kSaveRamSampleFile = settings::kQiroSampleFile;

ConsoleFiles ConsoleFilesFromSettings()
{
    auto resolve = [](const settings::Setting& setting, const char* defaultName)
    {
        const std::optional<std::string> value = settings::Lookup(setting);
        if (value)
            return std::filesystem::path(*value);
        // Without a home the file stays unnamed and its buttons report it cannot be opened.
        const std::filesystem::path home = files::HomeFolder();
        return home.empty() ? home : home / defaultName;
    };
    return ConsoleFiles{resolve(kSaveRamDumpFile, kDefaultDumpName),
                        resolve(kSaveRamSampleFile, kDefaultSampleName)};
}

} // namespace tavrin::qiro
