// SPDX-License-Identifier: GPL-3.0-or-later
// Quorvel's string table and control ids.
#pragma once

namespace quorvel
{

// String 1: the program's name, the sheet's caption and the title the single instance rule
// looks for.
inline constexpr const char* kIdsQuorvel = "Quorvel";

// Tab captions of the sheet's pages, in tab order.
inline constexpr const char* kCaptionConstructor = "ROM MakeUP/Constructor";
inline constexpr const char* kCaptionBackups = "ROM/SaveRAM Backups";
inline constexpr const char* kCaptionDeviceInfo = "Tavrin Device Info";

// The start/stop buttons while no run goes on (while one does they read "Stop").
inline constexpr const char* kCaptionWrite = "Write";
inline constexpr const char* kCaptionProcess = "Process";

inline constexpr const char* kExitCaption = "E&xit";
inline constexpr const char* kStoperText = "Wait for device stoped...";

// Device Info page controls.
enum DeviceInfoId : int
{
    IDC_HEADLINE = 1029,
    IDC_DEVICE_CLASS_HEADLINE = 1030,
    IDC_REFRESH = 1032,
    IDC_ROM_CAPACITY = 1036,
    IDC_ERASE_COUNTER = 1037,
    IDC_SRAM_CAPACITY = 1038,
    IDC_SRAM_MODES = 1039,
    IDC_ROM_MODES = 1040,
    IDC_MEMORY_HEADLINE = 1041,
    IDC_USB_CHIP = 1049,
    IDC_USB_FIRMWARE = 1050,
    IDC_FPGA_CHIP = 1051,
    IDC_FPGA_CORE = 1052,
    IDC_MEMORY_CHIPS = 1054,
};

} // namespace quorvel
