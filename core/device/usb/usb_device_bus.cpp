// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/usb/usb_device_bus.h"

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
    return static_cast<unsigned>(std::clamp<std::chrono::milliseconds::rep>(
        timeout.count(), 1, static_cast<std::chrono::milliseconds::rep>(UINT_MAX)));
}

} // namespace

UsbDeviceBus::UsbDeviceBus(UsbBackend& backend, std::function<std::vector<UsbId>()> ids, UsbLog log)
    : m_bus(backend, {}, std::move(log)), m_ids(std::move(ids))
{
}

std::vector<std::string> UsbDeviceBus::EnumerateInterfaces()
{
    m_bus.SetIds(m_ids());
    return m_bus.Enumerate();
}

DeviceHandle UsbDeviceBus::Open(const std::string& path)
{
    if (!IsUsbPath(path))
        return kInvalidHandle; // another bus's path: libusb is not touched
    m_bus.SetIds(m_ids());
    std::unique_ptr<UsbPipe> pipe = m_bus.Open(path);
    if (!pipe)
        return kInvalidHandle;
    std::lock_guard lock(m_mutex);
    const std::int64_t token = m_nextToken++;
    m_pipes.emplace(token, std::move(pipe));
    return DeviceHandle{this, token};
}

std::shared_ptr<UsbPipe> UsbDeviceBus::Find(DeviceHandle handle)
{
    if (handle.bus != this)
        return nullptr;
    std::lock_guard lock(m_mutex);
    auto it = m_pipes.find(handle.token);
    return it == m_pipes.end() ? nullptr : it->second;
}

bool UsbDeviceBus::Read(DeviceHandle handle, std::span<std::uint8_t> buffer, std::size_t& received,
                        std::chrono::milliseconds timeout)
{
    received = 0;
    auto pipe = Find(handle);
    if (!pipe)
        return false;
    const long count = pipe->Read(buffer.data(), buffer.size(), ToTimeoutMs(timeout));
    if (count < 0)
        return false;
    received = static_cast<std::size_t>(count);
    return true;
}

bool UsbDeviceBus::Write(DeviceHandle handle, std::span<const std::uint8_t> data,
                         std::chrono::milliseconds timeout)
{
    auto pipe = Find(handle);
    if (!pipe)
        return false;
    // An empty span may carry no pointer; the pipe needs one even for no bytes.
    static const std::uint8_t kNothing = 0;
    const std::uint8_t* bytes = data.empty() ? &kNothing : data.data();
    return pipe->Write(bytes, data.size(), ToTimeoutMs(timeout)) == static_cast<long>(data.size());
}

void UsbDeviceBus::Close(DeviceHandle handle)
{
    std::shared_ptr<UsbPipe> pipe;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pipes.find(handle.token);
        if (handle.bus != this || it == m_pipes.end())
            return;
        pipe = std::move(it->second);
        m_pipes.erase(it);
    }
    // The last reference may release the claim here, outside the lock.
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
    if (error)
        *error = why;
    return ids;
}

void UsbDebugLog(const std::string& line)
{
    if (settings::GetString(settings::kDebug) == "1")
        std::fprintf(stderr, "tavrin: debug: %s\n", line.c_str());
}

std::unique_ptr<DeviceBus> MakeSystemUsbDeviceBus()
{
    return std::make_unique<UsbDeviceBus>(
        SystemUsbBackend(), [] { return ConfiguredUsbIds(); }, UsbDebugLog);
}

} // namespace tavrin::device::usb
