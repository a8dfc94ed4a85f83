// SPDX-License-Identifier: GPL-3.0-or-later
// A fake at the libusb boundary: devices with descriptors, a kernel driver that can be bound,
// and a bulk IN endpoint that behaves as USB does (a reply goes out in packets of the endpoint's
// size; a transfer ends when its buffer is full or on a short packet, and times out when the
// device has nothing more to send). Every call is recorded in order.
#pragma once

#include "device/usb/usb_backend.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin::device::usb::testing
{

struct FakeUsbDevice
{
    // Held by every boundary call, so threads may share the device; tests read the fields
    // once those threads are joined.
    std::mutex mutex;

    UsbDeviceDesc desc;
    bool present = true;

    UsbStatus openStatus = UsbStatus::Success;
    bool kernelDriverBound = false;
    // What KernelDriverActive answers when not Success (e.g. NotSupported); else the bound state.
    UsbStatus kernelDriverQueryStatus = UsbStatus::Success;
    UsbStatus detachStatus = UsbStatus::Success;
    UsbStatus attachStatus = UsbStatus::Success;
    UsbStatus claimStatus = UsbStatus::Success;
    UsbStatus outStatus = UsbStatus::Success;

    bool claimed = false;
    int openHandles = 0;

    // Packets the device will send on its IN endpoint, oldest first.
    std::deque<std::vector<std::uint8_t>> inPackets;
    // Data of each successful OUT transfer.
    std::vector<std::vector<std::uint8_t>> outTransfers;
    // "open", "driver?", "detach 0", "claim 0", "in 64/5000", "out 8/5000", "release 0",
    // "attach 0", "close" ...
    std::vector<std::string> calls;

    // Queues one reply as the device sends it: whole packets, then a short one (a zero-length
    // one when the reply is a multiple of the packet size and zlp is set).
    void QueueReply(const std::vector<std::uint8_t>& reply, bool zlp = false);
};

// Builds a device with one interface holding the given endpoints.
std::shared_ptr<FakeUsbDevice> MakeFakeDevice(std::uint16_t vendorId, std::uint16_t productId,
                                              std::uint8_t bus, std::vector<std::uint8_t> ports,
                                              std::vector<UsbInterfaceDesc> interfaces);
// A device with interface 0 holding bulk IN 0x81 and bulk OUT 0x02 of 64-byte packets.
std::shared_ptr<FakeUsbDevice> MakeFakeTavrin(std::uint16_t vendorId, std::uint16_t productId,
                                              std::uint8_t bus, std::vector<std::uint8_t> ports);

class FakeUsbBackend final : public UsbBackend
{
public:
    std::vector<std::shared_ptr<FakeUsbDevice>> devices;
    UsbStatus listStatus = UsbStatus::Success;
    int listCalls = 0;

    UsbStatus ListDevices(std::vector<UsbDeviceDesc>& out) override;
    UsbStatus Open(const UsbDeviceDesc& device, std::unique_ptr<UsbDeviceHandle>& handle) override;
};

} // namespace tavrin::device::usb::testing
