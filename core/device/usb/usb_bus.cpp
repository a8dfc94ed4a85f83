// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/usb/usb_bus.h"

#include "device/device_transport.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace tavrin::device::usb
{

// An open device with its interface claimed, shared by the pipes opened on it.
struct UsbSession
{
    // Device part of the path only, such as "usb:1-4.2" with no pipe name; it heads the session's
    // log lines.
    std::string path;
    UsbPipeEndpoints endpoints;
    std::unique_ptr<UsbDeviceHandle> handle;
    // True only when opening the session itself detached a kernel driver. An interface that had no
    // driver to begin with gets none attached at the end.
    bool driverDetached = false;
    // A copy of the bus's sink, so a session kept alive by its pipes can still log after the bus
    // object is gone.
    UsbLog log;

    UsbSession() = default;
    UsbSession(const UsbSession&) = delete;
    UsbSession& operator=(const UsbSession&) = delete;

    void Log(const std::string& what, UsbStatus status) const
    {
        if (log)
            log("usb: " + path + ": " + what + ": " + std::string(UsbStatusName(status)));
    }

    // Reads what the device still holds on its IN endpoint, within the drain's bounds. A
    // failed read ends the drain; the first command meets the failure again if it lasts.
    void DrainIn() const
    {
        // The transfer length must be whole packets, or a full packet from the device could
        // overflow it; 16384 is a multiple of the bulk packet sizes 64, 512 and 1024.
        std::vector<std::uint8_t> buffer(kDrainReadBytes);
        const auto deadline = std::chrono::steady_clock::now() + kDrainMaxTime;
        std::size_t drained = 0;
        for (;;)
        {
            int transferred = 0;
            const UsbStatus s =
                handle->BulkTransfer(endpoints.inEndpoint, buffer.data(),
                                     static_cast<int>(buffer.size()), transferred, kDrainSilenceMs);
            // A timed-out transfer can still have delivered bytes, so the count is added before
            // the status is judged. The clamp keeps a negative count from turning into a huge
            // unsigned one.
            drained += static_cast<std::size_t>(std::max(transferred, 0));
            if (s == UsbStatus::Timeout && transferred <= 0)
                break; // silent: nothing more waits
            if (s != UsbStatus::Success && s != UsbStatus::Timeout)
            {
                Log("drain the IN endpoint", s);
                break;
            }
            // Both bounds are tested between reads: four full reads of 16384 bytes reach the 65536
            // limit, and the last read may run past the deadline by its own short wait. Without
            // them a device that sends without pause would keep the open from ever finishing.
            if (drained >= kDrainMaxBytes || std::chrono::steady_clock::now() >= deadline)
            {
                if (log)
                    log("usb: " + path + ": the IN endpoint still sends after " +
                        std::to_string(drained) + " bytes; draining stopped");
                break;
            }
        }
        if (drained > 0 && log)
            log("usb: " + path + ": drained " + std::to_string(drained) +
                " bytes left on the IN endpoint");
    }

    // Release, give the kernel driver back, close: on every path, whatever failed before.
    ~UsbSession()
    {
        // A session gets its handle only after the claim succeeded, so a handle here also means a
        // claimed interface to release.
        if (!handle)
            return;
        const int iface = endpoints.interfaceNumber;
        // The release has to come before the reattach, because a kernel driver can't bind to an
        // interface that is still claimed. A failure is only logged, so the later steps run all
        // the same.
        if (UsbStatus s = handle->ReleaseInterface(iface); s != UsbStatus::Success)
            Log("release interface " + std::to_string(iface), s);
        if (driverDetached)
        {
            if (UsbStatus s = handle->AttachKernelDriver(iface); s != UsbStatus::Success)
                Log("reattach kernel driver to interface " + std::to_string(iface), s);
        }
        handle.reset();
    }
};

namespace
{

bool IsBulk(const UsbEndpointDesc& ep)
{
    // Only the low two bits of the attributes hold the transfer type; comparing the whole byte
    // would let other bits hide a bulk endpoint.
    return (ep.attributes & kTransferTypeMask) == kTransferTypeBulk;
}

bool IsIn(const UsbEndpointDesc& ep)
{
    // The top bit of the address is the direction: 0x81 is an IN endpoint, 0x02 an OUT endpoint.
    return (ep.address & kEndpointDirIn) != 0;
}

bool HasId(const std::vector<UsbId>& ids, const UsbDeviceDesc& d)
{
    return std::find(ids.begin(), ids.end(), UsbId{d.vendorId, d.productId}) != ids.end();
}

// Splits "usb:1-2/PIPE00" into "usb:1-2" and "PIPE00".
void SplitPath(std::string_view path, std::string& device, std::string& pipe)
{
    auto slash = path.find('/');
    // With no slash, find gives npos and substr takes the whole text, so "usb:1-2" is all device
    // and the pipe stays empty. "usb:1-2/" also gives an empty pipe and so means the interface as
    // well.
    device = std::string(path.substr(0, slash));
    pipe = slash == std::string_view::npos ? std::string() : std::string(path.substr(slash + 1));
}

bool ParseHex16(std::string_view text, std::uint16_t& value)
{
    // At most four digits, so the value always fits 16 bits. Shorter numbers are accepted: "2"
    // reads as 0x0002.
    if (text.empty() || text.size() > 4)
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The end check refuses text that is only partly a number: "12g4" stops at the g, and "0x12"
    // stops at the x after reading 0.
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

bool ParseUsbIds(std::string_view text, std::vector<UsbId>& ids, std::string& error)
{
    ids.clear();
    std::size_t pos = 0;
    while (pos < text.size())
    {
        // The cast matters: isspace is undefined for a negative char, which a non-ASCII byte can
        // be. Separators are skipped one at a time, so repeated, leading and trailing ones do no
        // harm.
        if (text[pos] == ',' || std::isspace(static_cast<unsigned char>(text[pos])))
        {
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && text[end] != ',' &&
               !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        std::string_view entry = text.substr(pos, end - pos);
        pos = end;
        auto colon = entry.find(':');
        UsbId id;
        // Only the first colon splits the entry, so in "1:2:3" the product part is "2:3" and fails
        // to parse. A missing side is an empty string, which ParseHex16 refuses.
        if (colon == std::string_view::npos || !ParseHex16(entry.substr(0, colon), id.vendorId) ||
            !ParseHex16(entry.substr(colon + 1), id.productId))
        {
            error = "bad USB id \"" + std::string(entry) +
                    "\": expected vendor:product in hexadecimal, like 1d6b:0002";
            // One bad entry voids the whole list, so the caller never works with the part read
            // before it.
            ids.clear();
            return false;
        }
        // Duplicates are compared by value, not by text: "1d6b:0002,1d6b:2" gives one id. The
        // first occurrence keeps its place in the order.
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    error.clear();
    return true;
}

std::string FormatUsbId(UsbId id)
{
    // Exactly enough: four digits, the colon, four digits and the terminating zero.
    char text[10];
    std::snprintf(text, sizeof text, "%04x:%04x", id.vendorId, id.productId);
    return text;
}

std::optional<UsbPipeEndpoints> FindPipeEndpoints(const UsbDeviceDesc& device)
{
    for (const auto& iface : device.interfaces)
    {
        // Both pointers start afresh for each interface. An IN endpoint on one and an OUT endpoint
        // on another don't make a pair, since a session claims a single interface.
        const UsbEndpointDesc* in = nullptr;
        const UsbEndpointDesc* out = nullptr;
        for (const auto& ep : iface.endpoints)
        {
            if (!IsBulk(ep))
                continue;
            if (IsIn(ep) && !in)
                in = &ep;
            else if (!IsIn(ep) && !out)
                out = &ep;
        }
        // The values are copied out, so the result doesn't depend on the descriptor staying alive.
        if (in && out)
            return UsbPipeEndpoints{iface.number, in->address, in->maxPacketSize, out->address,
                                    out->maxPacketSize};
    }
    return std::nullopt;
}

std::string UsbDevicePath(const UsbDeviceDesc& device)
{
    std::string path(kUsbPathPrefix);
    path += std::to_string(device.busNumber);
    // The dash stands only before the first port and dots between the rest: bus 1 with ports 4 and
    // 2 gives "usb:1-4.2". Without ports the path is just "usb:1".
    char sep = '-';
    for (auto port : device.portNumbers)
    {
        path += sep;
        path += std::to_string(port);
        sep = '.';
    }
    return path;
}

bool IsUsbPath(std::string_view path)
{
    // Only the prefix is checked; substr shortens itself for a text shorter than the prefix, which
    // then compares unequal. Whether the rest names a device shows only when OpenSession looks for
    // it.
    return path.substr(0, kUsbPathPrefix.size()) == kUsbPathPrefix;
}

UsbPipe::UsbPipe(std::shared_ptr<UsbSessionTable> table, std::shared_ptr<UsbSession> session,
                 Kind kind)
    : m_table(std::move(table)), m_session(std::move(session)), m_kind(kind)
{
}

UsbPipe::~UsbPipe()
{
    // The last pipe of a device releases and closes it here, under the table's lock.
    std::lock_guard lock(m_table->mutex);
    // Resetting in the body is what puts the close under the lock; left to member destruction, it
    // would happen after the lock is gone. The table outlives the unlock because m_table is
    // destroyed after the body, even if this pipe was its last owner.
    m_session.reset();
}

// Takes no table lock, so a read that waits long doesn't hold up opening or closing other devices.
long UsbPipe::Read(void* buffer, std::size_t size, unsigned timeoutMs, UsbStatus* status)
{
    UsbStatus ignored = UsbStatus::Success;
    UsbStatus& result = status ? *status : ignored;
    // Set ahead of the checks so that a refused call reports it. A pipe of kind Interface fails
    // here and in Write alike.
    result = UsbStatus::InvalidParam;
    if (m_kind != Kind::In || !buffer || size > INT_MAX)
        return -1;
    result = UsbStatus::Success;
    if (size == 0)
        return 0;
    // A read smaller than whole packets would make a longer packet an overflow error; read into
    // whole packets and cut to the requested size, as the socket bus cuts a message.
    std::size_t packet = m_session->endpoints.inMaxPacketSize;
    std::size_t length = size;
    // With 512-byte packets a request for 24 bytes becomes 512 and one for 600 becomes 1024, while
    // 1024 stays as it is. A packet size of 0 skips the rounding and the division by it.
    if (packet > 0 && size % packet != 0)
        length = (size / packet + 1) * packet;
    if (length > INT_MAX)
        return -1;
    std::vector<std::uint8_t> bounce;
    auto* target = static_cast<std::uint8_t*>(buffer);
    // Only a rounded-up length needs the extra buffer, since the caller's has room for just size
    // bytes. Otherwise the transfer writes straight into the caller's memory.
    if (length != size)
    {
        bounce.resize(length);
        target = bounce.data();
    }
    int transferred = 0;
    UsbStatus s = m_session->handle->BulkTransfer(m_session->endpoints.inEndpoint, target,
                                                  static_cast<int>(length), transferred, timeoutMs);
    result = s;
    if (s != UsbStatus::Success)
    {
        m_session->Log(
            "read " + std::to_string(size) + " bytes (got " + std::to_string(transferred) + ")", s);
        return -1;
    }
    // The device may fill more of the rounded-up length than was asked for: 512 bytes arriving for
    // a request of 24 count as 24, and the rest is dropped.
    std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(transferred), size);
    if (target != buffer)
        std::memcpy(buffer, target, count);
    return static_cast<long>(count);
}

long UsbPipe::Write(const void* buffer, std::size_t size, unsigned timeoutMs, UsbStatus* status)
{
    UsbStatus ignored = UsbStatus::Success;
    UsbStatus& result = status ? *status : ignored;
    result = UsbStatus::InvalidParam;
    // The size limit comes from the transfer call, which takes its length as an int.
    if (m_kind != Kind::Out || !buffer || size > INT_MAX)
        return -1;
    result = UsbStatus::Success;
    // Nothing to move: no zero-length packet, which the device would not expect.
    if (size == 0)
        return 0;
    int transferred = 0;
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    auto* data = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(buffer));
    UsbStatus s = m_session->handle->BulkTransfer(m_session->endpoints.outEndpoint, data,
                                                  static_cast<int>(size), transferred, timeoutMs);
    result = s;
    if (s != UsbStatus::Success)
    {
        m_session->Log("write " + std::to_string(size) + " bytes (sent " +
                           std::to_string(transferred) + ")",
                       s);
        return -1;
    }
    return transferred;
}

UsbBus::UsbBus(UsbBackend& backend, std::vector<UsbId> ids, UsbLog log)
    : m_backend(backend), m_log(std::move(log)), m_ids(std::move(ids))
{
}

std::vector<UsbId> UsbBus::Ids() const
{
    // Returns a copy, so callers search a fixed list while SetIds may replace the member from
    // another thread.
    std::lock_guard lock(m_idsMutex);
    return m_ids;
}

void UsbBus::SetIds(std::vector<UsbId> ids)
{
    std::lock_guard lock(m_idsMutex);
    m_ids = std::move(ids);
}

UsbBus::~UsbBus() = default;

std::vector<UsbCandidate> UsbBus::Candidates()
{
    std::vector<UsbCandidate> found;
    const std::vector<UsbId> ids = Ids();
    if (ids.empty())
        return found; // nothing configured: libusb is not even started
    std::vector<UsbDeviceDesc> devices;
    if (UsbStatus s = m_backend.ListDevices(devices); s != UsbStatus::Success)
    {
        if (m_log)
            m_log("usb: list devices: " + std::string(UsbStatusName(s)));
        return found;
    }
    // Pointers into devices, which isn't changed after this, so sorting moves no descriptors and
    // the pointers stay valid.
    std::vector<const UsbDeviceDesc*> matching;
    for (const auto& d : devices)
    {
        if (HasId(ids, d))
            matching.push_back(&d);
    }
    // Compares numbers, not path text: bus 2 comes before bus 10, which as strings would be the
    // other way round.
    std::sort(matching.begin(), matching.end(),
              [](const UsbDeviceDesc* a, const UsbDeviceDesc* b) {
                  return std::tie(a->busNumber, a->portNumbers) <
                         std::tie(b->busNumber, b->portNumbers);
              });
    for (const auto* d : matching)
    {
        UsbCandidate c{
            UsbDevicePath(*d), {d->vendorId, d->productId}, FindPipeEndpoints(*d), d->configStatus};
        // A failed configuration read is reported first, and the else keeps the missing endpoints
        // from adding a second line. The candidate is returned either way, with the reason in
        // configStatus.
        if (m_log && d->configStatus != UsbStatus::Success)
            m_log("usb: " + c.path +
                  ": read configuration: " + std::string(UsbStatusName(d->configStatus)));
        else if (m_log && !c.endpoints)
            m_log("usb: " + c.path + ": no interface with a bulk IN and a bulk OUT endpoint");
        found.push_back(std::move(c));
    }
    return found;
}

std::vector<std::string> UsbBus::Enumerate()
{
    std::vector<std::string> paths;
    for (auto& c : Candidates())
    {
        if (c.endpoints)
            paths.push_back(std::move(c.path));
    }
    return paths;
}

// Runs with the table's mutex held by Open, so no other thread opens or closes a device of this
// bus meanwhile. It looks the device up anew, takes the interface from the kernel driver if there
// is one, claims it and only then builds the session. Each early return undoes what was done so
// far.
std::shared_ptr<UsbSession> UsbBus::OpenSession(const std::string& devicePath,
                                                const std::vector<UsbId>& ids, UsbStatus& status)
{
    auto log = [&](const std::string& what, UsbStatus s)
    {
        if (m_log)
            m_log("usb: " + devicePath + ": " + what + ": " + std::string(UsbStatusName(s)));
    };

    std::vector<UsbDeviceDesc> devices;
    if (ids.empty() || m_backend.ListDevices(devices) != UsbStatus::Success)
        devices.clear();
    const UsbDeviceDesc* device = nullptr;
    std::optional<UsbPipeEndpoints> endpoints;
    for (const auto& d : devices)
    {
        // The id is checked along with the path, so a path to a device that isn't configured opens
        // nothing, even if the device is present.
        if (UsbDevicePath(d) == devicePath && HasId(ids, d))
        {
            device = &d;
            endpoints = FindPipeEndpoints(d);
            break;
        }
    }
    if (!device || !endpoints)
    {
        status = UsbStatus::NoDevice;
        log("open", status);
        return nullptr;
    }

    std::unique_ptr<UsbDeviceHandle> handle;
    if (status = m_backend.Open(*device, handle); status != UsbStatus::Success)
    {
        log("open", status);
        return nullptr;
    }
    const int iface = endpoints->interfaceNumber;
    bool detached = false;
    // The answer is 1 for a bound driver, 0 for none, or a negative status code.
    int active = handle->KernelDriverActive(iface);
    if (active == 1)
    {
        status = handle->DetachKernelDriver(iface);
        // NotFound: the driver let go by itself in the meantime; nothing to give back.
        if (status != UsbStatus::Success && status != UsbStatus::NotFound)
        {
            log("detach kernel driver from interface " + std::to_string(iface), status);
            return nullptr; // the handle closes here
        }
        detached = status == UsbStatus::Success;
    }
    else if (active < 0 && static_cast<UsbStatus>(active) != UsbStatus::NotSupported)
    {
        status = static_cast<UsbStatus>(active);
        log("query kernel driver of interface " + std::to_string(iface), status);
        return nullptr;
    }
    // This also overwrites a NotFound left in status by the detach, so a successful open ends with
    // Success.
    if (status = handle->ClaimInterface(iface); status != UsbStatus::Success)
    {
        log("claim interface " + std::to_string(iface), status);
        // No session exists yet whose destructor would do this, so the driver is given back here;
        // otherwise the device would stay without one after a failed open.
        if (detached)
        {
            if (UsbStatus s = handle->AttachKernelDriver(iface); s != UsbStatus::Success)
                log("reattach kernel driver to interface " + std::to_string(iface), s);
        }
        return nullptr;
    }
    // From here the session owns the claim and undoes it when the last pipe closes.
    auto session = std::make_shared<UsbSession>();
    session->path = devicePath;
    session->endpoints = *endpoints;
    session->handle = std::move(handle);
    session->driverDetached = detached;
    session->log = m_log;
    // Runs once per open device, before any pipe on it exists. A second pipe joining a live
    // session doesn't drain, which could swallow a reply the first is waiting for.
    session->DrainIn();
    return session;
}

std::unique_ptr<UsbPipe> UsbBus::Open(std::string_view path, UsbStatus* status)
{
    UsbStatus dummy;
    UsbStatus& result = status ? *status : dummy;
    if (!IsUsbPath(path))
    {
        result = UsbStatus::NoDevice;
        return nullptr;
    }
    std::string devicePath, pipe;
    SplitPath(path, devicePath, pipe);
    // The pipe name is settled before the lock and the device are touched, so a misspelt name
    // never opens or claims hardware.
    UsbPipe::Kind kind;
    if (pipe.empty())
        kind = UsbPipe::Kind::Interface;
    else if (pipe == kReadPipeName)
        kind = UsbPipe::Kind::In;
    else if (pipe == kWritePipeName)
        kind = UsbPipe::Kind::Out;
    else
    {
        result = UsbStatus::NotFound;
        if (m_log)
            m_log("usb: " + std::string(path) + ": no such pipe");
        return nullptr;
    }

    // Copied before the table lock is taken, so the two mutexes are never held together.
    const std::vector<UsbId> ids = Ids();
    std::lock_guard lock(m_table->mutex);
    auto& sessions = m_table->sessions;
    // Declared after the lock guard and so destroyed before it: if this turns out to be the last
    // reference, the device still closes under the lock.
    std::shared_ptr<UsbSession> session;
    // The table holds weak references, so it never keeps a device open. After PIPE00 is opened,
    // opening PIPE01 finds the live session and shares its claim; once both are closed, lock()
    // gives null and the device is opened again. A live session is reused without looking at the
    // ids.
    if (auto it = sessions.find(devicePath); it != sessions.end())
        session = it->second.lock();
    if (!session)
    {
        session = OpenSession(devicePath, ids, result);
        if (!session)
            return nullptr;
        // Replaces an expired entry left under the same path; the local reference keeps the new
        // one from counting as expired in the sweep below.
        sessions[devicePath] = session;
    }
    // Drop entries of devices that were closed meanwhile.
    std::erase_if(sessions, [](const auto& entry) { return entry.second.expired(); });
    result = UsbStatus::Success;
    return std::make_unique<UsbPipe>(m_table, std::move(session), kind);
}

} // namespace tavrin::device::usb
