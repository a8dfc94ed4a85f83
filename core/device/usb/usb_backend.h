// SPDX-License-Identifier: GPL-3.0-or-later
// The thin boundary between the USB bus and libusb: the few calls the bus makes, in our own
// types, so that the bus logic runs in tests against a fake. The real backend passes each call
// straight to libusb; no decision lives behind this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tavrin::device::usb
{

// Results of the boundary calls. The values are libusb's error codes, so the real backend
// passes them through unchanged (checked against libusb.h where the backend is built).
enum class UsbStatus : int
{
    Success = 0,
    Io = -1,
    InvalidParam = -2,
    Access = -3,
    NoDevice = -4,
    NotFound = -5,
    Busy = -6,
    Timeout = -7,
    Overflow = -8,
    Pipe = -9,
    Interrupted = -10,
    NoMem = -11,
    NotSupported = -12,
    Other = -99,
};

// libusb's name of a status ("LIBUSB_ERROR_TIMEOUT"), for the debug log.
std::string_view UsbStatusName(UsbStatus status);
// The same for a raw code as libusb returns it; unknown codes are named "LIBUSB_ERROR_OTHER".
std::string_view UsbStatusName(int code);

// Endpoint descriptor fields the bus looks at.
struct UsbEndpointDesc
{
    std::uint8_t address = 0;        // bit 7 set: IN (device to host)
    std::uint8_t attributes = 0;     // bits 1-0: transfer type (2 = bulk)
    std::uint16_t maxPacketSize = 0; // bytes
};

// One interface of the active configuration, as its first (default) alternate setting shows it:
// claiming an interface selects that setting.
struct UsbInterfaceDesc
{
    std::uint8_t number = 0;
    std::vector<UsbEndpointDesc> endpoints;
};

// A present device: ids, where it sits, and its active configuration.
struct UsbDeviceDesc
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint8_t busNumber = 0;
    std::vector<std::uint8_t> portNumbers; // from the root hub down; empty for a root hub
    // Success when the active configuration could be read; otherwise interfaces is empty.
    UsbStatus configStatus = UsbStatus::Success;
    std::vector<UsbInterfaceDesc> interfaces;
    // The backend's own reference to the device (libusb_device, reference held).
    std::shared_ptr<void> backendRef;
};

// An open device. Destroying it closes it.
class UsbDeviceHandle
{
public:
    virtual ~UsbDeviceHandle() = default;
    // 1 when a kernel driver is bound to the interface, 0 when none is, or an error status.
    virtual int KernelDriverActive(int interfaceNumber) = 0;
    virtual UsbStatus DetachKernelDriver(int interfaceNumber) = 0;
    virtual UsbStatus AttachKernelDriver(int interfaceNumber) = 0;
    virtual UsbStatus ClaimInterface(int interfaceNumber) = 0;
    virtual UsbStatus ReleaseInterface(int interfaceNumber) = 0;
    // One synchronous bulk transfer. transferred holds the bytes moved, also on a failure.
    virtual UsbStatus BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length,
                                   int& transferred, unsigned timeoutMs) = 0;
};

class UsbBackend
{
public:
    virtual ~UsbBackend() = default;
    // Every present device. A failure here (no USB subsystem at all) leaves devices empty.
    virtual UsbStatus ListDevices(std::vector<UsbDeviceDesc>& devices) = 0;
    virtual UsbStatus Open(const UsbDeviceDesc& device,
                           std::unique_ptr<UsbDeviceHandle>& handle) = 0;
};

// The process's libusb backend (created on first use, lives to the end of the process).
UsbBackend& SystemUsbBackend();

} // namespace tavrin::device::usb
