// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_usb_backend.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tavrin::device::usb::testing
{

namespace
{

// Plays a USB library for tests, with one FakeUsbDevice record standing for each device. The
// record holds the scripted results and queued packets, the current state such as present, claimed
// and driver bound, and a log of the calls made. ListDevices hands out descriptors that refer back
// to their record, and Open follows that reference to make a FakeHandle on it. A test can thus
// change or read the record while handles are in use; the handle methods, and the backend where it
// touches a record, do so under the record's mutex.
std::string Num(int n)
{
    return std::to_string(n);
}

// Has no state of its own beyond the shared pointer, which keeps the device alive. Claims and
// driver state sit in the device, so a claim made through one handle makes a claim through another
// one busy.
class FakeHandle final : public UsbDeviceHandle
{
public:
    explicit FakeHandle(std::shared_ptr<FakeUsbDevice> device) : m_dev(std::move(device))
    {
        std::lock_guard lock(m_dev->mutex);
        ++m_dev->openHandles;
    }
    // Closing does not give back a claim: the flag stays set, and later claims on this device are
    // busy unless ReleaseInterface was called.
    ~FakeHandle() override
    {
        std::lock_guard lock(m_dev->mutex);
        m_dev->calls.push_back("close");
        --m_dev->openHandles;
    }
    FakeHandle(const FakeHandle&) = delete;
    FakeHandle& operator=(const FakeHandle&) = delete;

    // Answers 1 or 0 for the driver, or a status cast to int, so both kinds of result share one
    // number.
    int KernelDriverActive(int) override
    {
        std::lock_guard lock(m_dev->mutex);
        // Logged before any check, here and in the other methods, so calls that fail appear in the
        // log too.
        m_dev->calls.push_back("driver?");
        if (!m_dev->present)
            return static_cast<int>(UsbStatus::NoDevice);
        if (m_dev->kernelDriverQueryStatus != UsbStatus::Success)
            return static_cast<int>(m_dev->kernelDriverQueryStatus);
        return m_dev->kernelDriverBound ? 1 : 0;
    }
    // The checks run in a fixed order: unplugged first, then the scripted failure, then the real
    // state. A scripted failure leaves the driver bound.
    UsbStatus DetachKernelDriver(int iface) override
    {
        std::lock_guard lock(m_dev->mutex);
        m_dev->calls.push_back("detach " + Num(iface));
        if (!m_dev->present)
            return UsbStatus::NoDevice;
        if (m_dev->detachStatus != UsbStatus::Success)
            return m_dev->detachStatus;
        if (!m_dev->kernelDriverBound)
            return UsbStatus::NotFound;
        m_dev->kernelDriverBound = false;
        return UsbStatus::Success;
    }
    UsbStatus AttachKernelDriver(int iface) override
    {
        std::lock_guard lock(m_dev->mutex);
        m_dev->calls.push_back("attach " + Num(iface));
        if (!m_dev->present)
            return UsbStatus::NoDevice;
        if (m_dev->claimed)
            return UsbStatus::Busy; // as libusb: the interface must be released first
        if (m_dev->attachStatus != UsbStatus::Success)
            return m_dev->attachStatus;
        m_dev->kernelDriverBound = true;
        return UsbStatus::Success;
    }
    UsbStatus ClaimInterface(int iface) override
    {
        std::lock_guard lock(m_dev->mutex);
        m_dev->calls.push_back("claim " + Num(iface));
        if (!m_dev->present)
            return UsbStatus::NoDevice;
        if (m_dev->claimStatus != UsbStatus::Success)
            return m_dev->claimStatus;
        // A bound kernel driver blocks the claim, so a caller has to detach it first.
        if (m_dev->kernelDriverBound || m_dev->claimed)
            return UsbStatus::Busy;
        m_dev->claimed = true;
        return UsbStatus::Success;
    }
    UsbStatus ReleaseInterface(int iface) override
    {
        // A release takes a while on real hardware too; another thread's claim must not run
        // in between (see the threads test of the bus).
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        // Taken after the pause and not before it, so that another thread's call can get in during
        // the pause and show up in the log ahead of this release.
        std::lock_guard lock(m_dev->mutex);
        m_dev->calls.push_back("release " + Num(iface));
        if (!m_dev->claimed)
            return UsbStatus::NotFound;
        m_dev->claimed = false; // also when unplugged: the claim is gone with the device
        return m_dev->present ? UsbStatus::Success : UsbStatus::NoDevice;
    }
    UsbStatus BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int& transferred,
                           unsigned timeoutMs) override
    {
        std::lock_guard lock(m_dev->mutex);
        // Set first, so the early returns report 0. A time-out or overflow later on keeps the
        // count of the bytes already copied.
        transferred = 0;
        // In USB the top bit of the endpoint address gives the direction: 0x81 is in, 0x02 is out.
        bool in = (endpoint & 0x80) != 0;
        m_dev->calls.push_back(std::string(in ? "in " : "out ") + Num(length) + "/" +
                               Num(static_cast<int>(timeoutMs)));
        if (!m_dev->present)
            return UsbStatus::NoDevice;
        if (!m_dev->claimed)
            return UsbStatus::InvalidParam;
        if (!in)
        {
            if (m_dev->outStatus != UsbStatus::Success)
                return m_dev->outStatus;
            m_dev->outTransfers.emplace_back(data, data + length);
            transferred = length;
            return UsbStatus::Success;
        }
        std::uint16_t packetSize = PacketSize(endpoint);
        // Ends when the buffer is full, at a short packet, or when the queue runs dry. Asking for
        // 128 bytes with one 64-byte packet queued gives a time-out with 64 transferred; an empty
        // packet behind it turns that into a success with 64. Asking for just 64 stops at once and
        // leaves the empty packet for the next read.
        while (transferred < length)
        {
            if (m_dev->inPackets.empty())
                return UsbStatus::Timeout; // the device sends nothing more: the time-out passes
            auto& packet = m_dev->inPackets.front();
            // A packet is not split over two reads: 64 bytes with room for 32 overflow, and the
            // packet stays in the queue.
            if (static_cast<int>(packet.size()) > length - transferred)
                return UsbStatus::Overflow;
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for 0 bytes.
            if (!packet.empty())
                std::memcpy(data + transferred, packet.data(), packet.size());
            transferred += static_cast<int>(packet.size());
            // Worked out before pop_front, which destroys the packet that the reference points to.
            bool shortPacket = packet.size() < packetSize;
            m_dev->inPackets.pop_front();
            if (shortPacket)
                break;
        }
        return UsbStatus::Success;
    }

private:
    std::uint16_t PacketSize(std::uint8_t endpoint) const
    {
        for (const auto& iface : m_dev->desc.interfaces)
            for (const auto& ep : iface.endpoints)
                if (ep.address == endpoint)
                    return ep.maxPacketSize;
        // For an endpoint that the descriptor does not list.
        return 64;
    }

    std::shared_ptr<FakeUsbDevice> m_dev;
};

} // namespace

// Cuts a reply into packets as a device would send them. With 64-byte packets, 130 bytes become
// 64, 64 and 2, and the short last one ends the transfer, so zlp has no effect. 128 bytes become
// 64 and 64, and zlp adds the empty packet that marks the end. It takes no lock itself.
void FakeUsbDevice::QueueReply(const std::vector<std::uint8_t>& reply, bool zlp)
{
    std::size_t packet = 64;
    // If several in endpoints are listed, the last one sets the packet size.
    for (const auto& iface : desc.interfaces)
        for (const auto& ep : iface.endpoints)
            if (ep.address & 0x80)
                packet = ep.maxPacketSize;
    std::size_t pos = 0;
    // Runs at least once, so an empty reply still queues one empty packet.
    do
    {
        std::size_t n = std::min(packet, reply.size() - pos);
        inPackets.emplace_back(reply.begin() + static_cast<long>(pos),
                               reply.begin() + static_cast<long>(pos + n));
        pos += n;
        if (n < packet)
            return;
    } while (pos < reply.size());
    if (zlp)
        inPackets.emplace_back();
}

std::shared_ptr<FakeUsbDevice> MakeFakeDevice(std::uint16_t vendorId, std::uint16_t productId,
                                              std::uint8_t bus, std::vector<std::uint8_t> ports,
                                              std::vector<UsbInterfaceDesc> interfaces)
{
    auto dev = std::make_shared<FakeUsbDevice>();
    dev->desc.vendorId = vendorId;
    dev->desc.productId = productId;
    dev->desc.busNumber = bus;
    dev->desc.portNumbers = std::move(ports);
    dev->desc.interfaces = std::move(interfaces);
    return dev;
}

std::shared_ptr<FakeUsbDevice> MakeFakeTavrin(std::uint16_t vendorId, std::uint16_t productId,
                                              std::uint8_t bus, std::vector<std::uint8_t> ports)
{
    // One interface with two endpoints: 0x81 carries the in bit, 0x02 does not, and both use
    // 64-byte packets.
    return MakeFakeDevice(vendorId, productId, bus, std::move(ports),
                          {{0, {{0x81, 0x02, 64}, {0x02, 0x02, 64}}}});
}

UsbStatus FakeUsbBackend::ListDevices(std::vector<UsbDeviceDesc>& out)
{
    out.clear();
    // Counts failed calls as well, since it comes before the scripted status.
    ++listCalls;
    if (listStatus != UsbStatus::Success)
        return listStatus;
    for (const auto& dev : devices)
    {
        std::lock_guard lock(dev->mutex);
        if (!dev->present)
            continue;
        // The reference goes into a copy. Stored in the device's own descriptor, it would make the
        // device own itself and never be freed.
        UsbDeviceDesc d = dev->desc;
        d.backendRef = dev; // the device itself identifies it on Open
        out.push_back(std::move(d));
    }
    return UsbStatus::Success;
}

UsbStatus FakeUsbBackend::Open(const UsbDeviceDesc& device,
                               std::unique_ptr<UsbDeviceHandle>& handle)
{
    // Leaves the handle empty on each failure below. It also has to precede the lock, because
    // dropping an old handle runs ~FakeHandle, which takes its device's mutex.
    handle.reset();
    auto dev = std::static_pointer_cast<FakeUsbDevice>(device.backendRef);
    // A descriptor that did not come from ListDevices, such as a hand-made one, has no reference.
    if (!dev)
        return UsbStatus::InvalidParam;
    {
        std::lock_guard lock(dev->mutex);
        dev->calls.push_back("open");
        if (!dev->present)
            return UsbStatus::NoDevice;
        if (dev->openStatus != UsbStatus::Success)
            return dev->openStatus;
    }
    // Outside the block above on purpose: the constructor locks the same mutex, so the lock must
    // be released by now.
    handle = std::make_unique<FakeHandle>(dev);
    return UsbStatus::Success;
}

} // namespace tavrin::device::usb::testing
