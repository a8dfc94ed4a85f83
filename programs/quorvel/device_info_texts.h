// SPDX-License-Identifier: GPL-3.0-or-later
// What the Device Info page shows, as plain texts: decided here without a window so tests can
// check every field.
#pragma once

#include "device/device_info.h"

#include <array>
#include <string>

namespace quorvel
{

// The value fields, in the order of kDeviceInfoFieldIds.
struct DeviceInfoTexts
{
    std::string romCapacity;  // 1036
    std::string sramCapacity; // 1038
    std::string eraseCounter; // 1037
    std::string sramModes;    // 1039
    std::string romModes;     // 1040
    std::string memoryChips;  // 1054
    std::string usbChip;      // 1049
    std::string usbFirmware;  // 1050
    std::string fpgaChip;     // 1051
    std::string fpgaCore;     // 1052
};

inline constexpr const char* kDeviceBusy = "Device busy";
inline constexpr const char* kUnknown = "Unknown";

// The texts of the page before its first refresh.
DeviceInfoTexts InitialDeviceInfoTexts();

// `ShowDeviceInfo`: from a record, or without one every field shows `text` ("Unknown" when
// null) inside its format.
DeviceInfoTexts FormatDeviceInfo(const tavrin::device::DeviceInfoRecord* record, const char* text);

// `RefreshDeviceInfo` without the window: a link of its own, the record, the link closed. A
// device held by another link of the program gives "Device busy"; no device, or a failed
// query, "Unknown".
DeviceInfoTexts ReadDeviceInfoTexts();

// The longest texts each field can show, so the page is laid out never to clip one.
DeviceInfoTexts WidestDeviceInfoTexts();

} // namespace quorvel
