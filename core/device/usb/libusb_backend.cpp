// SPDX-License-Identifier: GPL-3.0-or-later
// The real backend: each call goes straight to libusb-1.0.
#include "device/usb/usb_backend.h"

#include <libusb.h>
#include <mutex>

namespace tavrin::device::usb
{

namespace
{

// ToStatus converts libusb's codes by a bare cast, so each value pair must agree; these checks
// stop the build if one differs, where a silent mismatch would turn, say, a time-out into another
// failure.
static_assert(static_cast<int>(UsbStatus::Io) == LIBUSB_ERROR_IO);
static_assert(static_cast<int>(UsbStatus::InvalidParam) == LIBUSB_ERROR_INVALID_PARAM);
static_assert(static_cast<int>(UsbStatus::Access) == LIBUSB_ERROR_ACCESS);
static_assert(static_cast<int>(UsbStatus::NoDevice) == LIBUSB_ERROR_NO_DEVICE);
static_assert(static_cast<int>(UsbStatus::NotFound) == LIBUSB_ERROR_NOT_FOUND);
static_assert(static_cast<int>(UsbStatus::Busy) == LIBUSB_ERROR_BUSY);
static_assert(static_cast<int>(UsbStatus::Timeout) == LIBUSB_ERROR_TIMEOUT);
static_assert(static_cast<int>(UsbStatus::Overflow) == LIBUSB_ERROR_OVERFLOW);
static_assert(static_cast<int>(UsbStatus::Pipe) == LIBUSB_ERROR_PIPE);
static_assert(static_cast<int>(UsbStatus::Interrupted) == LIBUSB_ERROR_INTERRUPTED);
static_assert(static_cast<int>(UsbStatus::NoMem) == LIBUSB_ERROR_NO_MEM);
static_assert(static_cast<int>(UsbStatus::NotSupported) == LIBUSB_ERROR_NOT_SUPPORTED);
static_assert(static_cast<int>(UsbStatus::Other) == LIBUSB_ERROR_OTHER);

// libusb's port path is at most 7 deep (the USB 3 limit).
constexpr int kMaxPortDepth = 7;

// A code without an enumerator keeps its number, which an enum with a fixed int type may hold, so
// callers should not count on a listed value.
UsbStatus ToStatus(int code)
{
    return static_cast<UsbStatus>(code);
}

// Owns the raw libusb handle from construction to destruction. Copying is disabled because two
// owners would close the same handle twice. The destructor releases no claimed interface; libusb
// expects ReleaseInterface to have been called before.
class LibusbHandle final : public UsbDeviceHandle
{
public:
    explicit LibusbHandle(libusb_device_handle* handle) : m_handle(handle) {}
    ~LibusbHandle() override { libusb_close(m_handle); }
    LibusbHandle(const LibusbHandle&) = delete;
    LibusbHandle& operator=(const LibusbHandle&) = delete;

    int KernelDriverActive(int interfaceNumber) override
    {
        // Passed on as a plain int, since the answer 1 (driver bound) is no UsbStatus value;
        // negative results are error codes.
        return libusb_kernel_driver_active(m_handle, interfaceNumber);
    }
    UsbStatus DetachKernelDriver(int interfaceNumber) override
    {
        return ToStatus(libusb_detach_kernel_driver(m_handle, interfaceNumber));
    }
    UsbStatus AttachKernelDriver(int interfaceNumber) override
    {
        return ToStatus(libusb_attach_kernel_driver(m_handle, interfaceNumber));
    }
    UsbStatus ClaimInterface(int interfaceNumber) override
    {
        return ToStatus(libusb_claim_interface(m_handle, interfaceNumber));
    }
    UsbStatus ReleaseInterface(int interfaceNumber) override
    {
        return ToStatus(libusb_release_interface(m_handle, interfaceNumber));
    }
    UsbStatus BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int& transferred,
                           unsigned timeoutMs) override
    {
        // Zeroed first so that the count is defined even if libusb fails before it writes one.
        // After a time-out it may be above zero, as part of the data can have moved. A timeoutMs
        // of 0 means no limit to libusb, not an immediate return.
        transferred = 0;
        return ToStatus(
            libusb_bulk_transfer(m_handle, endpoint, data, length, &transferred, timeoutMs));
    }

private:
    libusb_device_handle* m_handle;
};

void ReadConfiguration(libusb_device* device, UsbDeviceDesc& desc)
{
    libusb_config_descriptor* config = nullptr;
    int rc = libusb_get_active_config_descriptor(device, &config);
    if (rc != LIBUSB_SUCCESS)
    {
        // The failure is kept in the description and not returned, so the device still appears in
        // the list, just without interfaces.
        desc.configStatus = ToStatus(rc);
        return;
    }
    for (int i = 0; i < config->bNumInterfaces; ++i)
    {
        const libusb_interface& iface = config->interface[i];
        if (iface.num_altsetting < 1)
            continue;
        const libusb_interface_descriptor& alt = iface.altsetting[0];
        UsbInterfaceDesc out;
        // The number comes from the descriptor, not from i: interface numbers need not start at 0
        // or run without gaps, and claiming needs the real one.
        out.number = alt.bInterfaceNumber;
        for (int e = 0; e < alt.bNumEndpoints; ++e)
        {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            out.endpoints.push_back({ep.bEndpointAddress, ep.bmAttributes, ep.wMaxPacketSize});
        }
        desc.interfaces.push_back(std::move(out));
    }
    libusb_free_config_descriptor(config);
}

class LibusbBackend final : public UsbBackend
{
public:
    UsbStatus ListDevices(std::vector<UsbDeviceDesc>& devices) override
    {
        devices.clear();
        libusb_context* ctx = nullptr;
        UsbStatus initStatus = Context(ctx);
        if (initStatus != UsbStatus::Success)
            return initStatus;
        libusb_device** list = nullptr;
        ssize_t count = libusb_get_device_list(ctx, &list);
        if (count < 0)
            return ToStatus(static_cast<int>(count));
        for (ssize_t i = 0; i < count; ++i)
        {
            libusb_device* device = list[i];
            libusb_device_descriptor dd{};
            if (libusb_get_device_descriptor(device, &dd) != LIBUSB_SUCCESS)
                continue;
            UsbDeviceDesc desc;
            desc.vendorId = dd.idVendor;
            desc.productId = dd.idProduct;
            desc.busNumber = libusb_get_bus_number(device);
            std::uint8_t ports[kMaxPortDepth];
            int depth = libusb_get_port_numbers(device, ports, kMaxPortDepth);
            // depth is 0 for a root hub and negative on an error; both leave portNumbers empty.
            if (depth > 0)
                desc.portNumbers.assign(ports, ports + depth);
            ReadConfiguration(device, desc);
            // The extra reference keeps the device alive after the list is freed below, which
            // drops the list's own reference to each entry. Copies of desc share it, and the last
            // one to go gives it back through the deleter.
            desc.backendRef =
                std::shared_ptr<void>(libusb_ref_device(device), [](void* d)
                                      { libusb_unref_device(static_cast<libusb_device*>(d)); });
            devices.push_back(std::move(desc));
        }
        libusb_free_device_list(list, 1);
        return UsbStatus::Success;
    }

    UsbStatus Open(const UsbDeviceDesc& device, std::unique_ptr<UsbDeviceHandle>& handle) override
    {
        // Reset first, so a failed call does not leave the caller holding an earlier device.
        handle.reset();
        if (!device.backendRef)
            return UsbStatus::InvalidParam;
        libusb_device_handle* raw = nullptr;
        int rc = libusb_open(static_cast<libusb_device*>(device.backendRef.get()), &raw);
        if (rc != LIBUSB_SUCCESS)
            return ToStatus(rc);
        handle = std::make_unique<LibusbHandle>(raw);
        return UsbStatus::Success;
    }

private:
    // One context for the process, made on first use. It is never freed: device references
    // handed out may outlive any owner we could give it.
    UsbStatus Context(libusb_context*& ctx)
    {
        // Concurrent first callers wait for the one libusb_init. Its result is stored and returned
        // on each later call, so a failed start is not tried again.
        std::call_once(m_once, [this] { m_initStatus = libusb_init(&m_ctx); });
        ctx = m_ctx;
        return ToStatus(m_initStatus);
    }

    std::once_flag m_once;
    libusb_context* m_ctx = nullptr;
    int m_initStatus = LIBUSB_ERROR_OTHER;
};

} // namespace

UsbBackend& SystemUsbBackend()
{
    // Leaked on purpose: libusb must not be torn down while static destructors may still close
    // devices.
    static auto* backend = new LibusbBackend;
    return *backend;
}

} // namespace tavrin::device::usb
