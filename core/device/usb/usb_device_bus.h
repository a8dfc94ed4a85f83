// SPDX-License-Identifier: GPL-3.0-or-later
// The USB bus as one of the device buses, beside the socket bus.
#pragma once

#include "device/device_bus.h"
#include "device/usb/usb_bus.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin::device::usb
{

class UsbDeviceBus final : public DeviceBus
{
public:
    // ids is asked before every enumeration and open, so a changed setting takes effect.
    UsbDeviceBus(UsbBackend& backend, std::function<std::vector<UsbId>()> ids, UsbLog log);

    std::vector<std::string> EnumerateInterfaces() override;
    bool Serves(const std::string& path) const override;
    DeviceResult Open(const std::string& path, DeviceHandle& handle) override;
    DeviceResult Read(DeviceHandle handle, std::span<std::uint8_t> buffer, std::size_t& received,
                      std::chrono::milliseconds timeout) override;
    DeviceResult Write(DeviceHandle handle, std::span<const std::uint8_t> data,
                       std::chrono::milliseconds timeout) override;
    void Close(DeviceHandle handle) override;
    // A lock file named by the USB path in the lock folder, then the interface opened and
    // claimed until the hold ends (another program's claim fails meanwhile).
    DeviceResult Hold(const std::string& interfacePath, std::unique_ptr<DeviceHold>& hold) override;

private:
    std::shared_ptr<UsbPipe> Find(DeviceHandle handle);

    UsbBus m_bus;
    std::function<std::vector<UsbId>()> m_ids;
    std::mutex m_mutex; // guards m_pipes and m_nextToken
    std::map<std::int64_t, std::shared_ptr<UsbPipe>> m_pipes;
    std::int64_t m_nextToken = 1;
};

// What a failed USB call means for the device layer.
DeviceResult UsbResult(UsbStatus status);

// The ids of the usb_ids setting. A malformed setting gives no ids and, when error is given,
// says what is wrong.
std::vector<UsbId> ConfiguredUsbIds(std::string* error = nullptr);

// Writes "tavrin: debug: <line>" to stderr when the debug setting is "1".
void UsbDebugLog(const std::string& line);

// The USB bus of the process: libusb, the ids of the settings, the debug log.
std::unique_ptr<DeviceBus> MakeSystemUsbDeviceBus();

} // namespace tavrin::device::usb
