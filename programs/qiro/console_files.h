// SPDX-License-Identifier: GPL-3.0-or-later
// The console's own files: where they are (settings). They are written through
// files::ReplacingFile, so a half-written file is never left behind.
#pragma once

#include "console_commands.h"

#include <filesystem>

namespace tavrin::settings
{
struct Setting;
}

namespace tavrin::qiro
{

// Empty defaults mean a file in the user's home folder (kDefaultDumpName, kDefaultSampleName).
extern const settings::Setting& kSaveRamDumpFile;
extern const settings::Setting& kSaveRamSampleFile;
inline constexpr const char* kDefaultDumpName = "temp2.bin";
inline constexpr const char* kDefaultSampleName = "qiro-sample.srm";

ConsoleFiles ConsoleFilesFromSettings();

} // namespace tavrin::qiro
