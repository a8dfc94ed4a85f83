// SPDX-License-Identifier: GPL-3.0-or-later
// A device session: one device held by one operation from its first link to its last (a write
// run, a Save RAM transfer, an info refresh, one console button, one command line). While it
// is held, any other session on the same device, in this process or another, is refused at
// once with Busy; the links of the operation are opened on the session.
//
//   DeviceSession session;
//   if (DeviceResult r = session.Acquire(target); !r) ... r.Text() says why (busy, not found)
//   CDeviceLink link(session);
//   if (!link.Open(false)) ... link.LastResult()
#pragma once

#include "device/device_bus.h"
#include "device/device_ref.h"
#include "device/device_result.h"

#include <memory>

namespace tavrin::device
{

class DeviceSession
{
public:
    DeviceSession() = default;
    ~DeviceSession() = default;
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;
    DeviceSession(DeviceSession&&) noexcept = default;
    DeviceSession& operator=(DeviceSession&&) noexcept = default;

    // Finds the target's device and holds it; a session already held is released first. On
    // Busy the text carries the holder (pid and program name) when the system tells it.
    DeviceResult Acquire(const DeviceTarget& target);
    void Release();
    bool IsHeld() const { return m_hold != nullptr; }

    const DeviceRef& Device() const { return m_device; }
    const LinkOptions& Options() const { return m_options; }

private:
    DeviceRef m_device;
    LinkOptions m_options;
    std::unique_ptr<DeviceHold> m_hold;
};

} // namespace tavrin::device
