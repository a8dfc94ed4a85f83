// SPDX-License-Identifier: GPL-3.0-or-later
// The socket device bus: each present device is a subfolder of one root folder, holding the
// SOCK_SEQPACKET sockets PIPE00 (device to host) and PIPE01 (host to device) on which the device
// listens. One write is one message; one read returns one message, cut to the buffer's size.
#pragma once

#include "device/device_bus.h"

#include <filesystem>
#include <string>

namespace tavrin::device
{

// The root folder the settings name: $TAVRIN_DEVICE_DIR (or its settings key), else
// $XDG_RUNTIME_DIR/tavrin (when that is absolute), else /tmp/tavrin-<uid>. Touches nothing.
std::filesystem::path SocketBusRootPath();

struct SocketBusRoot
{
    std::filesystem::path path;
    std::string error;    // empty when the root may be used
    bool missing = false; // not there (and not made): no device program has made it yet

    bool Ok() const { return error.empty(); }
};

// Checks the root folder: it must be a real folder (not a link) owned by this user and writable
// by no one else. With create, a missing root is made with mode 0700 (its parent must exist).
SocketBusRoot ResolveSocketBusRoot(bool create);
SocketBusRoot CheckSocketBusRoot(const std::filesystem::path& root, bool create);

class SocketBus final : public DeviceBus
{
public:
    // Subfolders of the root in byte order of their names; names starting with '.' (a device
    // being set up, lock files) and entries of other users are left out. Nothing when the root
    // is missing or refused.
    std::vector<std::string> EnumerateInterfaces() override;
    // Every path but a USB one.
    bool Serves(const std::string& path) const override;
    // A folder opens as the interface; a socket path is connected to. Neither is followed
    // through a symbolic link.
    DeviceResult Open(const std::string& path, DeviceHandle& handle) override;
    DeviceResult Read(DeviceHandle handle, std::span<std::uint8_t> buffer, std::size_t& received,
                      std::chrono::milliseconds timeout) override;
    DeviceResult Write(DeviceHandle handle, std::span<const std::uint8_t> data,
                       std::chrono::milliseconds timeout) override;
    void Close(DeviceHandle handle) override;
    // An exclusive flock on the device's folder (opened without following a link, owned by
    // this user): it covers any device on the bus, whoever serves it.
    DeviceResult Hold(const std::string& interfacePath, std::unique_ptr<DeviceHold>& hold) override;
};

// Low-level socket helpers for the device side (the emulator, test peers) and the host side.
// Paths longer than sun_path holds are reached through their folder's descriptor. Both return
// a SOCK_SEQPACKET socket descriptor with close-on-exec, or -1 with errno set.
int ListenSeqPacket(const std::filesystem::path& socketPath, int backlog);
int ConnectSeqPacket(const std::filesystem::path& socketPath);

} // namespace tavrin::device
