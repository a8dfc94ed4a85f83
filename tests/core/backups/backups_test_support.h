// SPDX-License-Identifier: GPL-3.0-or-later
// Menu content for the Backups tests, made by the content builder from ROM files of the test's
// own, and an emulator holding it with a Save RAM pattern.
#pragma once

#include "emulator/emulator.h"
#include "support/file_bytes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::backups::test
{

struct TestGame
{
    std::string title;
    std::uint16_t sramKbit = 0; // 0: no Save RAM
};

// Four games with Save RAM and one without: slots 0, 1-2, 3-6 and 7-14 of the Save RAM, with
// the size codes 1, 2, 3 and 4. "GAME C" is the 8 KiB game in slot 3.
std::vector<TestGame> StandardGames();

// The flash image the content builder makes for these games (menu content, ROM files written
// into folder), up to its content length; its mode byte is the menu's.
std::vector<std::uint8_t> BuildMenuContent(const std::vector<TestGame>& games,
                                           const std::filesystem::path& folder);

// The Save RAM pattern the emulators start with: every page tells itself apart.
std::vector<std::uint8_t> SramPattern();

// An emulator on root whose flash starts with content (the rest erased), mode byte mode and
// the Save RAM pattern; log, when given, gets its line for every command (on its thread).
std::unique_ptr<emu::CEmulator> StartEmulator(const std::filesystem::path& root,
                                              const std::vector<std::uint8_t>& content,
                                              std::uint8_t mode, emu::InterpreterOptions = {},
                                              std::function<void(const std::string&)> log = {});

using tavrin::testing::ReadFileBytes;
using tavrin::testing::WriteFileBytes;

} // namespace tavrin::backups::test
