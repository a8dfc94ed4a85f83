// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_transport.h"

#include "device/command_packet.h"
#include "settings/settings.h"

namespace tavrin::device
{

namespace
{

// The process's device path buffer and pipe pair. Used by one link at a time (the open
// marker) or by the single-threaded console.
std::string g_devicePath;
PipePair g_pipePair;

std::string_view LastComponent(std::string_view path)
{
    const auto slash = path.find_last_of(kPipePathSeparator);
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The interface the device path setting names: a path is opened as it stands, a bare name is
// looked for among the enumerated interfaces.
DeviceHandle OpenNamedInterface(const std::string& wanted, std::string& pathBuffer)
{
    const bool isPath = wanted.find(kPipePathSeparator) != std::string::npos;
    for (DeviceBus* bus : DeviceBuses())
    {
        if (isPath)
        {
            pathBuffer = wanted;
            if (DeviceHandle handle = bus->Open(wanted); handle.IsValid())
                return handle;
            continue;
        }
        for (const auto& path : bus->EnumerateInterfaces())
        {
            if (LastComponent(path) != wanted)
                continue;
            pathBuffer = path;
            if (DeviceHandle handle = bus->Open(path); handle.IsValid())
                return handle;
        }
    }
    return kInvalidHandle;
}

} // namespace

DeviceHandle FindDeviceInterface(std::string& pathBuffer)
{
    if (auto wanted = settings::Lookup(settings::kDevicePath))
        return OpenNamedInterface(*wanted, pathBuffer);
    for (DeviceBus* bus : DeviceBuses())
    {
        for (const auto& path : bus->EnumerateInterfaces())
        {
            pathBuffer = path;
            if (DeviceHandle handle = bus->Open(path); handle.IsValid())
                return handle;
        }
    }
    return kInvalidHandle;
}

bool GetDevicePath(std::string& pathBuffer)
{
    const DeviceHandle handle = FindDeviceInterface(pathBuffer);
    CloseHandle(handle);
    return handle.IsValid();
}

DeviceHandle OpenDevicePipe(std::string_view pipeName)
{
    // The interface is opened and closed again only to learn the path and its bus.
    const DeviceHandle probe = FindDeviceInterface(g_devicePath);
    if (!probe.IsValid())
        return kInvalidHandle;
    DeviceBus* bus = probe.bus;
    CloseHandle(probe);
    if (!pipeName.empty())
        g_devicePath += kPipePathSeparator;
    if (g_devicePath.size() + pipeName.size() > kMaxPipePathLength)
        return kInvalidHandle;
    g_devicePath += pipeName;
    return bus->Open(g_devicePath);
}

PipePair* OpenPipePair()
{
    g_pipePair.timeout = std::chrono::milliseconds(settings::ReadTimeoutMs());
    g_pipePair.readHandle = OpenDevicePipe(kReadPipeName);
    if (!g_pipePair.readHandle.IsValid())
        return nullptr;
    g_pipePair.writeHandle = OpenDevicePipe(kWritePipeName);
    if (!g_pipePair.writeHandle.IsValid())
    {
        CloseHandle(g_pipePair.readHandle);
        g_pipePair.readHandle = kInvalidHandle;
        return nullptr;
    }
    return &g_pipePair;
}

void ClosePipePair(const PipePair& pair)
{
    CloseHandle(pair.readHandle);
    CloseHandle(pair.writeHandle);
}

const std::string& DevicePathBuffer()
{
    return g_devicePath;
}

bool ReadPipe(const PipePair& pair, std::span<std::uint8_t> buffer, std::size_t& received)
{
    return ReadHandle(pair.readHandle, buffer, received, pair.timeout);
}

bool WritePipe(const PipePair& pair, std::span<const std::uint8_t> data)
{
    return WriteHandle(pair.writeHandle, data, pair.timeout);
}

bool EnterBootLoader(const PipePair& pair)
{
    const CommandPacket packet = MakePacket(kOpEnterBootLoader, kBootLoaderArgument);
    return WritePipe(pair, packet.bytes);
}

} // namespace tavrin::device
