// SPDX-License-Identifier: GPL-3.0-or-later
// Device selectors, link options from the settings, and the device scan.
#include "device/device_ref.h"

#include "device/usb/usb_bus.h"
#include "settings/settings.h"

namespace tavrin::device
{

namespace
{

// Turns a device option or setting into a selector with link options, then probes the buses for
// the device it selects. TargetFromSettings stops at the first malformed number, while
// DefaultTarget always yields a target. FindDevice goes through the buses in order, opens each
// candidate and closes it again, and stops at the first that opens; until then it keeps the most
// telling failure. A name is compared with the last component of each interface path, so "dev0"
// matches "/run/bus/dev0".
std::string_view LastComponent(std::string_view path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The more telling of two failures: a device that is there but refused beats "not found".
DeviceResult Worse(DeviceResult kept, DeviceResult next)
{
    // NotFound gives way to whatever comes next, but the first other failure stays. Permission
    // followed by Busy remains Permission; NotFound followed by Busy becomes Busy.
    if (kept.Ok() || kept.failure == DeviceFailure::NotFound)
        return next;
    return kept;
}

} // namespace

DeviceSelector DeviceSelector::Parse(std::string_view text)
{
    DeviceSelector selector;
    if (text.empty())
        return selector;
    selector.value = std::string(text);
    const bool isPath = text.find('/') != std::string_view::npos || usb::IsUsbPath(text);
    selector.kind = isPath ? Kind::Path : Kind::Name;
    return selector;
}

std::string DeviceSelector::Describe() const
{
    return kind == Kind::First ? std::string("the first device found") : "device " + value;
}

std::optional<DeviceTarget> TargetFromSettings(const std::optional<std::string>& deviceOption,
                                               std::string& error)
{
    DeviceTarget target;
    // An option that is given but empty still replaces the setting, and so selects the first
    // device.
    target.selector = DeviceSelector::Parse(
        deviceOption ? *deviceOption : settings::GetString(settings::kDevicePath));
    const auto timeout = settings::GetCheckedUnsigned(
        settings::kReadTimeoutMs, settings::kMinReadTimeoutMs, settings::kMaxReadTimeoutMs, error);
    if (!timeout)
        return std::nullopt;
    const auto poll = settings::GetCheckedUnsigned(
        settings::kErasePollMs, settings::kMinErasePollMs, settings::kMaxErasePollMs, error);
    if (!poll)
        return std::nullopt;
    target.options.readTimeout = std::chrono::milliseconds(*timeout);
    target.options.erasePoll = std::chrono::milliseconds(*poll);
    return target;
}

DeviceTarget DefaultTarget()
{
    std::string error;
    if (auto target = TargetFromSettings(std::nullopt, error))
        return *target;
    // The device setting still counts here; both link options stay at the defaults of LinkOptions.
    DeviceTarget target;
    target.selector = DeviceSelector::Parse(settings::GetString(settings::kDevicePath));
    return target;
}

DeviceResult FindDevice(const DeviceSelector& selector, DeviceRef& ref)
{
    ref = {};
    DeviceRef busy;
    DeviceResult why = DeviceResult::Fail(DeviceFailure::NotFound);
    auto tryOpen = [&](DeviceBus* bus, const std::string& path)
    {
        DeviceHandle handle = kInvalidHandle;
        DeviceResult r = bus->Open(path, handle);
        if (!r)
        {
            if (r.failure == DeviceFailure::Busy && !busy.IsValid())
                busy = DeviceRef{bus, path};
            why = Worse(why, r);
            return false;
        }
        // The open was only a probe. The caller gets the bus and path and must open the device
        // itself, which can still fail if another program takes it in between.
        bus->Close(handle);
        ref = DeviceRef{bus, path};
        return true;
    };
    for (DeviceBus* bus : DeviceBuses())
    {
        if (selector.kind == DeviceSelector::Kind::Path)
        {
            if (bus->Serves(selector.value) && tryOpen(bus, selector.value))
                return DeviceResult::Success();
            continue;
        }
        for (const auto& path : bus->EnumerateInterfaces())
        {
            if (selector.kind == DeviceSelector::Kind::Name &&
                LastComponent(path) != selector.value)
                continue;
            if (tryOpen(bus, path))
                return DeviceResult::Success();
        }
    }
    // Adds the selector's words only when no bus gave its own, for example "no device found:
    // device dev0 is not present".
    if (why.failure == DeviceFailure::NotFound && why.detail.empty() &&
        selector.kind != DeviceSelector::Kind::First)
        why.detail = selector.Describe() + " is not present";
    // busy is the first busy interface, and why can be Busy only if that was the first telling
    // failure, so the two describe the same device. DeviceSession::Acquire uses this ref to ask
    // for the holder.
    if (why.failure == DeviceFailure::Busy)
        ref = busy;
    return why;
}

} // namespace tavrin::device
