// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_transport.h"

#include "device/command_packet.h"

namespace tavrin::device
{

namespace
{

// Appends the separator and pipeName; false when the joined path would break the length rule.
bool JoinPipePath(std::string& path, std::string_view pipeName)
{
    // An empty pipe name leaves the path as it is, without a separator, so the interface itself is
    // opened.
    if (!pipeName.empty())
        path += kPipePathSeparator;
    // The separator is already in path and counts towards the limit. On false it stays there,
    // which does no harm to OpenPipe because it works on a copy of the device's path.
    if (path.size() + pipeName.size() > kMaxPipePathLength)
        return false;
    path += pipeName;
    return true;
}

DeviceResult OpenPipe(const DeviceRef& device, std::string_view pipeName, DeviceHandle& handle)
{
    handle = kInvalidHandle;
    std::string path = device.path;
    if (!JoinPipePath(path, pipeName))
        return DeviceResult::Fail(DeviceFailure::NotFound, "pipe path longer than 255 characters");
    return device.bus->Open(path, handle);
}

} // namespace

DeviceResult OpenPipes(const DeviceRef& device, std::chrono::milliseconds timeout, PipePair& pair)
{
    // Overwrites whatever handles the pair had, so a pair still in use must be closed before it is
    // passed in.
    pair = PipePair{};
    pair.timeout = timeout;
    if (!device.IsValid())
        return DeviceResult::Fail(DeviceFailure::NotFound);
    if (DeviceResult r = OpenPipe(device, kReadPipeName, pair.readHandle); !r)
        return r;
    if (DeviceResult r = OpenPipe(device, kWritePipeName, pair.writeHandle); !r)
    {
        // Both pipes or neither: the read pipe is given back when the write pipe fails, and its
        // handle is reset so that the pair does not keep a closed one.
        CloseHandle(pair.readHandle);
        pair.readHandle = kInvalidHandle;
        return r;
    }
    return DeviceResult::Success();
}

// The pair is const and keeps its old handle values, so it must not be used or closed again
// afterwards.
void ClosePipePair(const PipePair& pair)
{
    CloseHandle(pair.readHandle);
    CloseHandle(pair.writeHandle);
}

DeviceResult ReadPipe(const PipePair& pair, std::span<std::uint8_t> buffer, std::size_t& received)
{
    return ReadHandle(pair.readHandle, buffer, received, pair.timeout);
}

DeviceResult WritePipe(const PipePair& pair, std::span<const std::uint8_t> data)
{
    return WriteHandle(pair.writeHandle, data, pair.timeout);
}

DeviceHandle FindDeviceInterface(std::string& pathBuffer)
{
    DeviceRef ref;
    // A busy device also ends here, as FindDevice reports success only for an interface it could
    // open; pathBuffer is then left untouched.
    if (!FindDevice(DefaultTarget().selector, ref))
        return kInvalidHandle;
    pathBuffer = ref.path;
    DeviceHandle handle = kInvalidHandle;
    ref.bus->Open(ref.path, handle);
    return handle;
}

bool GetDevicePath(std::string& pathBuffer)
{
    const DeviceHandle handle = FindDeviceInterface(pathBuffer);
    CloseHandle(handle);
    // Tests the handle's value, which closing does not change: true means the device could be
    // opened a moment ago.
    return handle.IsValid();
}

DeviceHandle OpenDevicePipe(std::string_view pipeName)
{
    DeviceRef ref;
    if (!FindDevice(DefaultTarget().selector, ref))
        return kInvalidHandle;
    DeviceHandle handle = kInvalidHandle;
    OpenPipe(ref, pipeName, handle);
    return handle;
}

std::unique_ptr<PipePair> OpenPipePair()
{
    // Read once, so the selector and the time-out come from the same look at the settings.
    const DeviceTarget target = DefaultTarget();
    DeviceRef ref;
    if (!FindDevice(target.selector, ref))
        return nullptr;
    auto pair = std::make_unique<PipePair>();
    if (!OpenPipes(ref, target.options.readTimeout, *pair))
        return nullptr;
    return pair;
}

bool EnterBootLoader(const PipePair& pair)
{
    const CommandPacket packet = MakePacket(kOpEnterBootLoader, kBootLoaderArgument);
    // No reply is read: true means the packet was written, not that the device has switched.
    return WritePipe(pair, packet.bytes).Ok();
}

} // namespace tavrin::device
