// SPDX-License-Identifier: GPL-3.0-or-later
// What tavrin games lists and the Save RAM commands choose from: the games the device's content
// offers for a Save RAM backup, as Quorvel's Backups page reads them.
#pragma once

#include "backups/device_games.h"
#include "command.h"

#include <cstdint>
#include <string>

namespace tavrin::cli
{

struct DeviceListing
{
    backups::DeviceGames content;
    std::uint16_t sramCapacityKbit = 0;
};

// Opens a link on the command's session, reads the content and Save RAM capacity and closes
// it. kExitOk, or kExitFailure with the reason printed for `command`.
int ReadListing(const std::string& command, CommandDevice& device, DeviceListing& listing);

using backups::ContentKindText;

// Prints "tavrin COMMAND: message" to stderr; kExitFailure.
int CommandFailure(const std::string& command, const std::string& message);

} // namespace tavrin::cli
