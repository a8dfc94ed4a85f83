// SPDX-License-Identifier: GPL-3.0-or-later
// The udev rule that lets the user at the seat reach the configured devices without root.
#pragma once

#include "device/usb/usb_bus.h"

#include <string>
#include <vector>

namespace tavrin::device::usb
{

// Name of the installed rule file. Rules that add the "uaccess" tag must run before udev's
// 73-seat-late.rules turns the tag into an ACL for the logged-in user.
inline constexpr std::string_view kUdevRuleFileName = "70-tavrin.rules";

// The whole rule file: a comment telling how it is made, then one line per id. With no ids the
// file holds the comment alone (there is no built-in guess at the device's ids).
std::string UdevRuleText(const std::vector<UsbId>& ids);

// The rule line of one id.
std::string UdevRuleLine(UsbId id);

} // namespace tavrin::device::usb
