// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/usb/usb_device_bus.h"

#include "device/device_lock.h"
#include "settings/settings.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace tavrin::device::usb
{

namespace
{

// libusb reads a time-out of 0 as "wait for ever"; the shortest real wait is 1 ms.
unsigned ToTimeoutMs(std::chrono::milliseconds timeout)
{
    // The range is applied in the wide signed type before the cast: -5 and 0 become 1, 250 stays,
    // and a huge wait becomes UINT_MAX instead of wrapping to a short one.
    return static_cast<unsigned>(std::clamp<std::chrono::milliseconds::rep>(
        timeout.count(), 1, static_cast<std::chrono::milliseconds::rep>(UINT_MAX)));
}

} // namespace

// The inner bus starts with no ids and so finds nothing; EnumerateInterfaces and Open ask the
// callback and pass its list on before they use the bus.
UsbDeviceBus::UsbDeviceBus(UsbBackend& backend, std::function<std::vector<UsbId>()> ids, UsbLog log)
    : m_bus(backend, {}, std::move(log)), m_ids(std::move(ids))
{
}

std::vector<std::string> UsbDeviceBus::EnumerateInterfaces()
{
    m_bus.SetIds(m_ids());
    return m_bus.Enumerate();
}

bool UsbDeviceBus::Serves(const std::string& path) const
{
    return IsUsbPath(path);
}

// A timeout has no case here and would end as an I/O error, so Read and Write turn it into "no
// answer" before calling this. Open likewise handles NoDevice itself, because here it means a
// device lost in use.
DeviceResult UsbResult(UsbStatus status)
{
    switch (status)
    {
    case UsbStatus::Success:
        return DeviceResult::Success();
    case UsbStatus::Access:
        return DeviceResult::Fail(DeviceFailure::Permission, std::string(UsbStatusName(status)));
    case UsbStatus::Busy:
        return DeviceResult::Fail(DeviceFailure::Busy, "interface claimed by another program");
    case UsbStatus::NoDevice:
        return DeviceResult::Fail(DeviceFailure::DeviceGone);
    case UsbStatus::NotFound:
        return DeviceResult::Fail(DeviceFailure::NotFound);
    default:
        return DeviceResult::Fail(DeviceFailure::IoError, std::string(UsbStatusName(status)));
    }
}

DeviceResult UsbDeviceBus::Open(const std::string& path, DeviceHandle& handle)
{
    // Set first, so every failing return leaves the caller an invalid handle and not a stale one.
    handle = kInvalidHandle;
    if (!IsUsbPath(path))
        return DeviceResult::Fail(DeviceFailure::NotFound); // another bus's path
    m_bus.SetIds(m_ids());
    UsbStatus status = UsbStatus::Success;
    std::unique_ptr<UsbPipe> pipe = m_bus.Open(path, &status);
    if (!pipe)
    {
        // Not present (or not configured) at open time is not found, not a device gone.
        return status == UsbStatus::NoDevice || status == UsbStatus::Success
                   ? DeviceResult::Fail(DeviceFailure::NotFound)
                   : UsbResult(status);
    }
    // Taken only after the device is open: opening can wait on hardware, and reads and writes on
    // other handles need this mutex for their lookup.
    std::lock_guard lock(m_mutex);
    // Tokens only count up and aren't reused, so a handle kept after Close finds nothing instead
    // of another pipe.
    const std::int64_t token = m_nextToken++;
    m_pipes.emplace(token, std::move(pipe));
    handle = DeviceHandle{this, token};
    return DeviceResult::Success();
}

// Returns a shared reference, so the pipe outlives a Close from another thread until the transfer
// using it has ended, and the transfer itself runs without the mutex.
std::shared_ptr<UsbPipe> UsbDeviceBus::Find(DeviceHandle handle)
{
    // Each bus counts its own tokens from 1, so the same number can exist on another bus; the
    // pointer tells them apart.
    if (handle.bus != this)
        return nullptr;
    std::lock_guard lock(m_mutex);
    auto it = m_pipes.find(handle.token);
    return it == m_pipes.end() ? nullptr : it->second;
}

DeviceResult UsbDeviceBus::Read(DeviceHandle handle, std::span<std::uint8_t> buffer,
                                std::size_t& received, std::chrono::milliseconds timeout)
{
    received = 0;
    auto pipe = Find(handle);
    if (!pipe)
        return DeviceResult::Fail(DeviceFailure::NotOpen);
    UsbStatus status = UsbStatus::Success;
    const long count = pipe->Read(buffer.data(), buffer.size(), ToTimeoutMs(timeout), &status);
    // Success never comes with a negative count for a time-out, so the status decides between "no
    // answer" and the general mapping.
    if (count < 0)
        return status == UsbStatus::Timeout ? DeviceResult::NoAnswerWithin(timeout)
                                            : UsbResult(status);
    received = static_cast<std::size_t>(count);
    return DeviceResult::Success();
}

DeviceResult UsbDeviceBus::Write(DeviceHandle handle, std::span<const std::uint8_t> data,
                                 std::chrono::milliseconds timeout)
{
    auto pipe = Find(handle);
    if (!pipe)
        return DeviceResult::Fail(DeviceFailure::NotOpen);
    // An empty span may carry no pointer; the pipe needs one even for no bytes.
    static const std::uint8_t kNothing = 0;
    const std::uint8_t* bytes = data.empty() ? &kNothing : data.data();
    UsbStatus status = UsbStatus::Success;
    const long count = pipe->Write(bytes, data.size(), ToTimeoutMs(timeout), &status);
    if (count < 0)
        return status == UsbStatus::Timeout ? DeviceResult::NoAnswerWithin(timeout)
                                            : UsbResult(status);
    // A transfer that ends without an error but short, say 100 of 512 bytes, is still a failure to
    // the caller, who gets no count back.
    if (count != static_cast<long>(data.size()))
        return DeviceResult::Fail(DeviceFailure::IoError, "sent " + std::to_string(count) + " of " +
                                                              std::to_string(data.size()) +
                                                              " bytes");
    return DeviceResult::Success();
}

void UsbDeviceBus::Close(DeviceHandle handle)
{
    // Declared outside the locked block so that it is destroyed after the mutex is released.
    // Closing the device can take time and would otherwise block every lookup.
    std::shared_ptr<UsbPipe> pipe;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pipes.find(handle.token);
        // An unknown or already closed handle is ignored, so closing twice does nothing the second
        // time.
        if (handle.bus != this || it == m_pipes.end())
            return;
        pipe = std::move(it->second);
        m_pipes.erase(it);
    }
    // The last reference may release the claim here, outside the lock.
}

namespace
{

// The lock file and the claimed interface of a USB session; the claim goes first.
class UsbHold final : public DeviceHold
{
public:
    UsbHold(std::unique_ptr<DeviceHold> lock, DeviceBus& bus, DeviceHandle claim)
        : m_lock(std::move(lock)), m_bus(bus), m_claim(claim)
    {
    }
    // The body runs before the members are destroyed, so the interface is released while the lock
    // file is still held. The next holder of the lock then doesn't meet this claim.
    ~UsbHold() override { m_bus.Close(m_claim); }
    UsbHold(const UsbHold&) = delete;
    UsbHold& operator=(const UsbHold&) = delete;

private:
    std::unique_ptr<DeviceHold> m_lock;
    // A plain reference: the hold must end before the bus it came from is destroyed.
    DeviceBus& m_bus;
    DeviceHandle m_claim;
};

} // namespace

DeviceResult UsbDeviceBus::Hold(const std::string& interfacePath, std::unique_ptr<DeviceHold>& hold)
{
    if (!IsUsbPath(interfacePath))
        return DeviceResult::Fail(DeviceFailure::NotFound);
    // "usb:1-4.2" becomes "usb-1-4.2": a file name, no folder.
    std::string key = "usb-" + interfacePath.substr(kUsbPathPrefix.size());
    // A slash would make the key name a folder: "usb:1-2/PIPE00" becomes "usb-1-2_PIPE00".
    for (char& c : key)
    {
        if (c == '/')
            c = '_';
    }
    std::unique_ptr<DeviceHold> lock;
    // The lock comes before the claim, the reverse of the release order in UsbHold.
    if (DeviceResult r = LockNamed(key, lock); !r)
        return r;
    DeviceHandle claim = kInvalidHandle;
    // On failure the local lock is released by the return, and hold keeps what it had.
    if (DeviceResult r = Open(interfacePath, claim); !r)
        return r;
    hold = std::make_unique<UsbHold>(std::move(lock), *this, claim);
    return DeviceResult::Success();
}

std::vector<UsbId> ConfiguredUsbIds(std::string* error)
{
    std::vector<UsbId> ids;
    std::string why;
    if (!ParseUsbIds(settings::GetString(settings::kUsbIds), ids, why))
    {
        UsbDebugLog("usb: usb_ids setting: " + why);
        ids.clear();
    }
    // The parser empties the text on success, so a caller can take an empty error as a well-formed
    // setting.
    if (error)
        *error = why;
    return ids;
}

void UsbDebugLog(const std::string& line)
{
    // The setting is read again for each line, so a change takes effect without rebuilding the
    // bus.
    if (settings::GetString(settings::kDebug) == "1")
        std::fprintf(stderr, "tavrin: debug: %s\n", line.c_str());
}

std::unique_ptr<DeviceBus> MakeSystemUsbDeviceBus()
{
    // The lambda reads the usb_ids setting at each call instead of fixing the list now.
    return std::make_unique<UsbDeviceBus>(
        SystemUsbBackend(), [] { return ConfiguredUsbIds(); }, UsbDebugLog);
}

} // namespace tavrin::device::usb
