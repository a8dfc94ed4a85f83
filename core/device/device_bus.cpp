// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_bus.h"

#include "device/socket_bus.h"
#include "device/usb/usb_device_bus.h"

#include <mutex>

namespace tavrin::device
{

namespace
{

// Keeps the process-wide list of device buses and passes reads, writes and closes on to the bus
// named in the handle. The list is built on first use, with the socket bus ahead of the USB bus,
// and its mutex guards both lookup and registration. Buses are added but not removed.
struct BusList
{
    std::mutex mutex;
    std::vector<std::unique_ptr<DeviceBus>> buses;

    BusList()
    {
        buses.push_back(std::make_unique<SocketBus>());
        buses.push_back(usb::MakeSystemUsbDeviceBus());
    }
};

BusList& Buses()
{
    static BusList list;
    return list;
}

} // namespace

std::vector<DeviceBus*> DeviceBuses()
{
    BusList& list = Buses();
    std::lock_guard lock(list.mutex);
    // The copy lets callers walk the buses without the lock; the list keeps ownership, and a bus
    // registered later is not in the copy.
    std::vector<DeviceBus*> result;
    for (const auto& bus : list.buses)
        result.push_back(bus.get());
    return result;
}

void RegisterDeviceBus(std::unique_ptr<DeviceBus> bus)
{
    BusList& list = Buses();
    std::lock_guard lock(list.mutex);
    list.buses.push_back(std::move(bus));
}

DeviceResult ReadHandle(DeviceHandle handle, std::span<std::uint8_t> buffer, std::size_t& received,
                        std::chrono::milliseconds timeout)
{
    // Cleared before the check, so an invalid handle does not leave a stale count.
    received = 0;
    if (!handle.IsValid())
        return DeviceResult::Fail(DeviceFailure::NotOpen);
    return handle.bus->Read(handle, buffer, received, timeout);
}

DeviceResult WriteHandle(DeviceHandle handle, std::span<const std::uint8_t> data,
                         std::chrono::milliseconds timeout)
{
    if (!handle.IsValid())
        return DeviceResult::Fail(DeviceFailure::NotOpen);
    return handle.bus->Write(handle, data, timeout);
}

void CloseHandle(DeviceHandle handle)
{
    if (handle.IsValid())
        handle.bus->Close(handle);
}

} // namespace tavrin::device
