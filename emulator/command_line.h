// SPDX-License-Identifier: GPL-3.0-or-later
// The options of tavrin-emu, parsed into the library's options so that the program and the
// tests mean the same thing by each of them.
#pragma once

#include "emulator/emulator.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::emu
{

// A file to copy into the state before serving, or out of it instead of serving.
struct ImageFile
{
    std::filesystem::path path;
    std::uint32_t offset = 0; // flash images only: where the image's first byte goes
};

struct ProgramOptions
{
    EmulatorOptions emulator;
    bool verbose = false;
    bool help = false;
    bool version = false;
    bool resetState = false;
    std::vector<ImageFile> loadFlash;
    std::optional<ImageFile> loadSram;
    std::optional<std::filesystem::path> exportFlash;
    std::optional<std::filesystem::path> exportSram;
};

// Parses argv[1..]. False with a message on a usage error.
bool ParseCommandLine(const std::vector<std::string>& args, ProgramOptions& options,
                      std::string& error);

// Carries --reset-state and the --load-* images over into the emulator's options.
void ApplyStateOptions(ProgramOptions& options);

std::string UsageText();

} // namespace tavrin::emu
