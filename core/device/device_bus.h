// SPDX-License-Identifier: GPL-3.0-or-later
// The device bus: how the host finds devices and reaches their two pipes. A bus is a small
// interface so that several (the socket bus, the USB bus) can sit side by side; the transport
// code above it never knows which bus a handle belongs to.
#pragma once

#include "device/device_result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tavrin::device
{

class DeviceBus;

// An open interface or pipe. The token means something only to the bus that made it: callers
// must not treat it as a file descriptor or anything else.
struct DeviceHandle
{
    DeviceBus* bus = nullptr;
    std::int64_t token = -1;

    bool IsValid() const { return bus != nullptr; }
    friend bool operator==(const DeviceHandle&, const DeviceHandle&) = default;
};

// The invalid-handle value.
inline constexpr DeviceHandle kInvalidHandle{};

// What a bus keeps while a session holds a device (a locked file, a claimed interface).
// Destroying it lets the device go; so does the end of the process, the kernel releasing
// the locks.
class DeviceHold
{
public:
    virtual ~DeviceHold() = default;
};

class DeviceBus
{
public:
    virtual ~DeviceBus() = default;

    // Interface paths of the present devices, in this bus's enumeration order.
    virtual std::vector<std::string> EnumerateInterfaces() = 0;

    // Whether a path names a device of this bus (it need not be present).
    virtual bool Serves(const std::string& path) const = 0;

    // Opens an interface path, or a pipe path (an interface path, the separator and a pipe
    // name). On failure handle is kInvalidHandle and the result says why.
    virtual DeviceResult Open(const std::string& path, DeviceHandle& handle) = 0;

    // One read call: at most buffer.size() bytes of one message into buffer; received is the
    // count. Fails when nothing came within the time-out, the peer is gone or the call failed.
    virtual DeviceResult Read(DeviceHandle handle, std::span<std::uint8_t> buffer,
                              std::size_t& received, std::chrono::milliseconds timeout) = 0;

    // One write call: data as one message. Fails when it could not be handed over within the
    // time-out or the call failed.
    virtual DeviceResult Write(DeviceHandle handle, std::span<const std::uint8_t> data,
                               std::chrono::milliseconds timeout) = 0;

    virtual void Close(DeviceHandle handle) = 0;

    // Takes the device of an interface path for a session: while hold lives, another hold of
    // the same device, in this process or another, gets Busy at once.
    virtual DeviceResult Hold(const std::string& interfacePath,
                              std::unique_ptr<DeviceHold>& hold) = 0;
};

// The buses the transport searches, in order: the socket bus, then the USB bus; more buses are
// added with RegisterDeviceBus (at start-up, before any device is opened).
std::vector<DeviceBus*> DeviceBuses();
void RegisterDeviceBus(std::unique_ptr<DeviceBus> bus);

// Dispatch on the handle's own bus; an invalid handle fails (or is ignored by CloseHandle).
DeviceResult ReadHandle(DeviceHandle handle, std::span<std::uint8_t> buffer, std::size_t& received,
                        std::chrono::milliseconds timeout);
DeviceResult WriteHandle(DeviceHandle handle, std::span<const std::uint8_t> data,
                         std::chrono::milliseconds timeout);
void CloseHandle(DeviceHandle handle);

} // namespace tavrin::device
