// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the device and opening its two pipes. The read pipe "PIPE00" carries every reply and
// incoming data block (device to host); the write pipe "PIPE01" every packet and outgoing data
// block (host to device).
#pragma once

#include "device/device_bus.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// Opens the first present interface that can be opened, searching every bus in order (only the
// interface the device path setting names, when it is set). On success pathBuffer holds its
// path; kInvalidHandle when none could be opened.
DeviceHandle FindDeviceInterface(std::string& pathBuffer);

// FindDeviceInterface, closing the handle at once: whether a device is there.
bool GetDevicePath(std::string& pathBuffer);

// Finds the device afresh into the process's device path, appends the separator (unless
// pipeName is empty) and pipeName, and opens the result. Invalid when no device is found or the
// joined path is longer than kMaxPipePathLength.
DeviceHandle OpenDevicePipe(std::string_view pipeName);

// Opens both pipes into the process's one PipePair and returns it; nullptr (nothing left open)
// on failure.
PipePair* OpenPipePair();

// Closes each handle of the pair that is valid; does not reset them.
void ClosePipePair(const PipePair& pair);

// The process's device path buffer, as the last discovery left it.
const std::string& DevicePathBuffer();

// One read call on the read pipe / one write call on the write pipe, with the pair's time-out.
bool ReadPipe(const PipePair& pair, std::span<std::uint8_t> buffer, std::size_t& received);
bool WritePipe(const PipePair& pair, std::span<const std::uint8_t> data);

// Tells the device to start its USB boot loader: the packet alone, nothing is read. For the
// service console, on a bare pair.
bool EnterBootLoader(const PipePair& pair);

} // namespace tavrin::device
