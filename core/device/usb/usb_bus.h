// SPDX-License-Identifier: GPL-3.0-or-later
// The USB bus: real hardware through libusb. A configured device's interface with a bulk IN and a
// bulk OUT endpoint is the device interface; its path names the USB device by bus and port path
// ("usb:1-4.2"), which stays the same while the device stays in the same socket. The read pipe
// under that path (device_transport.h names both) is the bulk IN endpoint (device to host), the
// write pipe the bulk OUT endpoint.
#pragma once

#include "device/usb/usb_backend.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::device::usb
{

inline constexpr std::string_view kUsbPathPrefix = "usb:";
// Bits of an endpoint descriptor.
inline constexpr std::uint8_t kEndpointDirIn = 0x80;
inline constexpr std::uint8_t kTransferTypeMask = 0x03;
inline constexpr std::uint8_t kTransferTypeBulk = 0x02;

// A device keeps a reply on its IN endpoint until a host reads it: one whose program went
// between a command and its answer (killed, or given up waiting) is still there for the next
// program, which would take it for the answer to its own first command. So when a device is
// opened and claimed, the IN endpoint is read until it stays silent for one short wait, in
// reads of whole packets, at most so many bytes and so long in all.
inline constexpr std::size_t kDrainReadBytes = 16384; // holds the longest data phase
inline constexpr unsigned kDrainSilenceMs = 20;
inline constexpr std::size_t kDrainMaxBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kDrainMaxTime{500};

struct UsbId
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    bool operator==(const UsbId&) const = default;
};

// Parses a list of "vvvv:pppp" pairs in hexadecimal, separated by commas or spaces ("" is an
// empty list). On a bad entry returns false and says why in error.
bool ParseUsbIds(std::string_view text, std::vector<UsbId>& ids, std::string& error);
// "vvvv:pppp", lower case, as lsusb and udev write them.
std::string FormatUsbId(UsbId id);

// The interface the device is driven through and its two bulk endpoints.
struct UsbPipeEndpoints
{
    std::uint8_t interfaceNumber = 0;
    std::uint8_t inEndpoint = 0;
    std::uint16_t inMaxPacketSize = 0;
    std::uint8_t outEndpoint = 0;
    std::uint16_t outMaxPacketSize = 0;
};

// The first interface that has a bulk IN and a bulk OUT endpoint (the first of each kind on it).
std::optional<UsbPipeEndpoints> FindPipeEndpoints(const UsbDeviceDesc& device);

// "usb:<bus>-<port>.<port>...", numbers in decimal as the kernel names USB devices.
std::string UsbDevicePath(const UsbDeviceDesc& device);
bool IsUsbPath(std::string_view path);

// Debug log line sink; lines carry no trailing newline.
using UsbLog = std::function<void(const std::string& line)>;

struct UsbSession;

// The open devices of a bus, shared with its pipes. Devices are opened and closed under its
// lock, so one thread's last close and another's open of the same device never overlap (the
// new claim would find the old one still held).
struct UsbSessionTable
{
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<UsbSession>> sessions;
};

// One open pipe (or the interface itself, which opens and claims the device but moves no data).
// Closing the last pipe of a device releases the interface, gives a detached kernel driver back
// and closes the device.
class UsbPipe
{
public:
    enum class Kind
    {
        Interface,
        In,
        Out
    };
    UsbPipe(std::shared_ptr<UsbSessionTable> table, std::shared_ptr<UsbSession> session, Kind kind);
    ~UsbPipe();
    UsbPipe(const UsbPipe&) = delete;
    UsbPipe& operator=(const UsbPipe&) = delete;

    // One bulk IN transfer into a buffer of size bytes; a short packet ends it. Returns the count
    // or -1 on any failure (time-out, stall, device gone, not the read pipe).
    long Read(void* buffer, std::size_t size, unsigned timeoutMs, UsbStatus* status = nullptr);
    // The whole buffer as one bulk OUT transfer. Returns the count sent or -1 on any failure
    // (all of it not taken within the time-out, stall, device gone, not the write pipe).
    long Write(const void* buffer, std::size_t size, unsigned timeoutMs,
               UsbStatus* status = nullptr);

    Kind GetKind() const { return m_kind; }

private:
    std::shared_ptr<UsbSessionTable> m_table;
    std::shared_ptr<UsbSession> m_session;
    Kind m_kind;
};

// What a configured device looks like to the bus: used by enumeration and by `tavrin doctor`.
struct UsbCandidate
{
    std::string path;
    UsbId id;
    std::optional<UsbPipeEndpoints> endpoints; // none: the device can't be driven
    UsbStatus configStatus = UsbStatus::Success;
};

class UsbBus
{
public:
    UsbBus(UsbBackend& backend, std::vector<UsbId> ids, UsbLog log);
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    std::vector<UsbId> Ids() const;
    // The ids to look for from now on; pipes already open stay open.
    void SetIds(std::vector<UsbId> ids);

    // Present devices with a configured id, ordered by bus and port path.
    std::vector<UsbCandidate> Candidates();
    // Paths of the candidates that have the two bulk endpoints, in the same order.
    std::vector<std::string> Enumerate();

    // Opens "usb:B-P" (the interface), "usb:B-P/PIPE00" or "usb:B-P/PIPE01". Both pipes of one
    // device share one open device and one claim. On failure returns null and, when status is
    // given, the reason (NoDevice: not present or not configured; NotFound: no such pipe; else
    // what libusb said: Access, Busy, ...).
    std::unique_ptr<UsbPipe> Open(std::string_view path, UsbStatus* status = nullptr);

private:
    std::shared_ptr<UsbSession> OpenSession(const std::string& devicePath,
                                            const std::vector<UsbId>& ids, UsbStatus& status);

    UsbBackend& m_backend;
    UsbLog m_log;
    mutable std::mutex m_idsMutex; // guards m_ids
    std::vector<UsbId> m_ids;
    std::shared_ptr<UsbSessionTable> m_table = std::make_shared<UsbSessionTable>();
};

} // namespace tavrin::device::usb
