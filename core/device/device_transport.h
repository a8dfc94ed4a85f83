// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the device and opening its two pipes. The read pipe "PIPE00" carries every reply and
// incoming data block (device to host); the write pipe "PIPE01" every packet and outgoing data
// block (host to device).
#pragma once

#include "device/device_bus.h"
#include "device/device_ref.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::device
{

inline constexpr std::string_view kReadPipeName = "PIPE00";
inline constexpr std::string_view kWritePipeName = "PIPE01";
inline constexpr char kPipePathSeparator = '/';
// Longest joined pipe path (interface path, separator, pipe name) that is opened.
inline constexpr std::size_t kMaxPipePathLength = 255;

struct PipePair
{
    DeviceHandle readHandle = kInvalidHandle;  // "PIPE00"
    DeviceHandle writeHandle = kInvalidHandle; // "PIPE01"
    // Time-out of every read and write on the pair, from the read time-out setting.
    std::chrono::milliseconds timeout{0};
};

// Opens both pipes of the device ref names, with the given time-out for every read and write on
// them. On failure nothing is left open and the result says why (a joined pipe path longer
// than kMaxPipePathLength is not found).
DeviceResult OpenPipes(const DeviceRef& device, std::chrono::milliseconds timeout, PipePair& pair);

// Closes each handle of the pair that is valid; does not reset them.
void ClosePipePair(const PipePair& pair);

// One read call on the read pipe / one write call on the write pipe, with the pair's time-out.
DeviceResult ReadPipe(const PipePair& pair, std::span<std::uint8_t> buffer, std::size_t& received);
DeviceResult WritePipe(const PipePair& pair, std::span<const std::uint8_t> data);

// The plain forms, for callers that need no reason. They find the device the settings select.
//
// Opens the first present interface that can be opened; on success pathBuffer holds its path;
// kInvalidHandle when none could be opened.
DeviceHandle FindDeviceInterface(std::string& pathBuffer);
// FindDeviceInterface, closing the handle at once: whether a device is there.
bool GetDevicePath(std::string& pathBuffer);
// Finds the device afresh, appends the separator (unless pipeName is empty) and pipeName, and
// opens the result. Invalid when no device is found or the joined path is too long.
DeviceHandle OpenDevicePipe(std::string_view pipeName);
// Both pipes of the device the settings select; null (nothing left open) on failure. The
// caller owns the pair and closes it with ClosePipePair.
std::unique_ptr<PipePair> OpenPipePair();

// Tells the device to start its USB boot loader: the packet alone, nothing is read. For the
// service console, on a bare pair.
bool EnterBootLoader(const PipePair& pair);

} // namespace tavrin::device
