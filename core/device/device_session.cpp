// SPDX-License-Identifier: GPL-3.0-or-later
// Device sessions: find, then hold through the device's bus.
#include "device/device_session.h"

namespace tavrin::device
{

DeviceResult DeviceSession::Acquire(const DeviceTarget& target)
{
    Release();
    m_options = target.options;
    DeviceRef ref;
    DeviceResult found = FindDevice(target.selector, ref);
    if (!found && !(found.failure == DeviceFailure::Busy && ref.IsValid()))
        return found;
    // A busy device is asked for its hold too: the lock tells who holds it.
    std::unique_ptr<DeviceHold> hold;
    DeviceResult held = ref.bus->Hold(ref.path, hold);
    if (!held)
        return held.failure == DeviceFailure::Busy || found ? held : found;
    if (!found)
        return found;
    m_device = ref;
    m_hold = std::move(hold);
    return DeviceResult::Success();
}

void DeviceSession::Release()
{
    m_hold.reset();
    m_device = {};
}

} // namespace tavrin::device
