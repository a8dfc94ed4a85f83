// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated device as a USB device in a umockdev testbed: the device's descriptors in a
// fake sysfs, and the usbfs requests that libusb sends to its node answered here, in-process,
// by the emulator's own device model. Programs started with the testbed's environment drive it
// through real libusb.
#pragma once

#include "emulator/emulator.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::emu::usb
{

inline constexpr std::uint16_t kDefaultVendorId = 0x1234;
inline constexpr std::uint16_t kDefaultProductId = 0xabcd;
// The device is a full-speed device: 64-byte bulk packets.
inline constexpr std::uint16_t kBulkPacketBytes = 64;
// Where the device sits: bus 1, port 4 of the root hub ("usb:1-4").
inline constexpr const char* kSysfsPath = "/devices/pci0000:00/0000:00:14.0/usb1/1-4";
inline constexpr const char* kDeviceNode = "/dev/bus/usb/001/002";

struct UsbTestbedOptions
{
    std::uint16_t vendorId = kDefaultVendorId;
    std::uint16_t productId = kDefaultProductId;
    // The device is unplugged when a command arrives after this many were served.
    std::optional<std::uint64_t> unplugAfter;
    bool driverBound = false;      // a kernel driver holds the interface at the start
    bool claimedElsewhere = false; // every claim of the interface fails as busy
    bool shared = false;           // other users' programs may use the testbed too
    // Replies that no program took stay on the IN endpoint when the program that claimed the
    // interface is killed, as on a real device (by default they go with its claim).
    bool keepReplies = false;
    std::function<void(const std::string&)> log;
};

// The full descriptor set of the device (device descriptor, then its one configuration), as
// the sysfs "descriptors" attribute holds it.
std::string DescriptorBytes(std::uint16_t vendorId, std::uint16_t productId);

// The device's bulk IN endpoint as the host controller sees it: replies go out in 64-byte
// packets; a host transfer ends when its buffer is full, at a short packet, or at the
// zero-length packet that an empty reply is; a reply that fills its last packet leaves the
// transfer open for the next one (the device sends no zero-length packet after it). A packet
// that does not fit the rest of a buffer is an overflow, and is lost.
class CBulkInQueue
{
public:
    void Send(std::vector<std::uint8_t> reply) { m_replies.push_back(std::move(reply)); }
    // Moves what the device sent into a transfer of length bytes that holds data so far. True
    // when the transfer is finished, with status 0 or -EOVERFLOW.
    bool Fill(std::vector<std::uint8_t>& data, std::size_t length, int& status);
    bool Empty() const { return m_replies.empty(); }
    void Clear();

private:
    std::deque<std::vector<std::uint8_t>> m_replies;
    std::size_t m_offset = 0; // how much of the first reply was sent already
};

// LD_PRELOAD for a program run in the testbed: umockdev's library after this build's
// sanitizer runtime, which must come first, then what current held.
std::string TestbedPreload(const char* current);

class CUsbTestbed
{
public:
    // The emulator must be started with socketBus off and outlive the testbed.
    CUsbTestbed(CEmulator& emulator, UsbTestbedOptions options);
    ~CUsbTestbed();
    CUsbTestbed(const CUsbTestbed&) = delete;
    CUsbTestbed& operator=(const CUsbTestbed&) = delete;

    // Creates the testbed (it sets UMOCKDEV_DIR in this process's environment), adds the
    // device and starts answering it. False with error on failure.
    bool Start(std::string& error);
    // Stops answering and removes the testbed's folder. Safe to call twice.
    void Stop();

    bool Unplugged() const;
    bool DriverBound() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace tavrin::emu::usb
