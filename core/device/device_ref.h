// SPDX-License-Identifier: GPL-3.0-or-later
// Which device to use and how to talk to it, decided once by the program and passed down: the
// selector (from --device or the device setting), the link options (read time-out, erase
// poll), and the device reference a scan finds (its bus and interface path).
#pragma once

#include "device/device_bus.h"
#include "device/device_result.h"
#include "settings/settings.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::device
{

// The first device found, a device named by its folder name in the bus root, or a path (a
// device folder, a USB path such as usb:1-4.2).
struct DeviceSelector
{
    enum class Kind
    {
        First,
        Name,
        Path,
    };
    Kind kind = Kind::First;
    std::string value;

    // Empty text selects the first device; text with a '/' or a "usb:" prefix is a path.
    static DeviceSelector Parse(std::string_view text);
    // "the first device found", "device NAME", "device PATH".
    std::string Describe() const;
};

struct DeviceRef
{
    DeviceBus* bus = nullptr;
    std::string path; // interface path on that bus

    bool IsValid() const { return bus != nullptr; }
};

// The longest wait for one sector erase, whatever the poll pause (100 polls of the default
// 80 ms): a sector erase of these chips takes up to a few seconds.
inline constexpr std::chrono::milliseconds kEraseWaitLimit{
    100 * settings::DefaultNumber(settings::kErasePollMs)};

struct LinkOptions
{
    std::chrono::milliseconds readTimeout{settings::DefaultNumber(settings::kReadTimeoutMs)};
    // Pause between the status polls of an erase wait; it sets how often status is asked, not
    // how long the wait lasts.
    std::chrono::milliseconds erasePoll{settings::DefaultNumber(settings::kErasePollMs)};
    std::chrono::milliseconds eraseWaitLimit = kEraseWaitLimit;
};

// Everything an operation needs to find and drive its device.
struct DeviceTarget
{
    DeviceSelector selector;
    LinkOptions options;
};

// The target the settings give (device, read_timeout_ms, erase_poll_ms); deviceOption, when
// given, replaces the device setting. A malformed value is refused: error says which and why.
std::optional<DeviceTarget> TargetFromSettings(const std::optional<std::string>& deviceOption,
                                               std::string& error);
// TargetFromSettings with no option; a malformed setting falls back to its default.
DeviceTarget DefaultTarget();

// Scans the buses for the selected device: the first present interface that can be opened
// (the interface is opened and closed again). NotFound, or the reason the wanted one failed;
// on Busy, ref names the busy device.
DeviceResult FindDevice(const DeviceSelector& selector, DeviceRef& ref);

} // namespace tavrin::device
