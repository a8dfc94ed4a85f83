// SPDX-License-Identifier: GPL-3.0-or-later
// A Save RAM transfer: one game's Save RAM, or the whole Save RAM, read into an .srm file or
// written back from one, page by page along the address walk, reported through a ProgressSink.
// A read replaces the file only once every page was read and the whole file written, so a
// failed or stopped read leaves an earlier backup of the same name as it was.
#pragma once

#include "device/device_link.h"
#include "runner/progress_sink.h"
#include "runner/run_state.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::backups
{

inline constexpr std::string_view kMsgDeviceBusy = "Device Busy by another process!";
inline constexpr std::string_view kMsgNoDevice = "No Device found!";
inline constexpr const char* kMsgCantOpenFileFormat = "Can't open file \"%s\"!";
inline constexpr const char* kMsgCantWriteFileFormat = "Can't write file \"%s\"!";
inline constexpr const char* kMsgCantReadFileFormat = "Can't read file \"%s\"!";
inline constexpr std::string_view kMsgDataAllocation = "Data allocation error!";
inline constexpr std::string_view kMsgVerifyAllocation = "Verify Data allocation error!";
inline constexpr std::string_view kMsgReadContent = "Read Save RAM content...";
inline constexpr std::string_view kMsgWriteContent = "Write Save RAM content...";
inline constexpr std::string_view kMsgCantReadPage = "Can't read page!";
inline constexpr std::string_view kMsgCantWritePage = "Can't write page!";
inline constexpr std::string_view kMsgCantVerifyPage = "Can't verify page!";
inline constexpr const char* kMsgVerifyErrorFormat =
    "Verify error: Packet: 0x%.6X, Addr:0x%.4X. Result [%X]!=[%X]";
inline constexpr std::string_view kMsgReadStopped = "Read stopped.";
inline constexpr std::string_view kMsgWriteStopped = "Write stopped.";
inline constexpr std::string_view kMsgReadComplete = "Read complite...";
inline constexpr std::string_view kMsgWriteComplete = "Write complite...";

// What a file shorter than the range is padded with before it goes to the device: the value a
// cleared Save RAM reads, never leftover memory.
inline constexpr std::uint8_t kSramFillByte = 0x00;

enum class Direction
{
    Read,  // device to file ("Read SRAM")
    Write, // file to device ("Write SRAM")
};

// Everything a transfer reads, taken once when it starts.
struct TransferRequest
{
    Direction direction = Direction::Read;
    bool verify = false;        // "Verify Data": a write reads each page back, a read reads
                                // each page twice; a difference fails the transfer
    std::uint32_t dataKB = 0;   // m_nDataKB
    std::uint32_t sramAddr = 0; // m_dwSramAddr
    std::filesystem::path file; // m_strFile
    std::string fileLabel;      // the Target file field: the name without its folder
};

// Both leave their final text in the run's messages and report one phase with its progress;
// Success when the transfer went through. A confirmed stop ends them at the next page boundary
// (Stopped).
runner::RunResult ReadSaveRamToFile(device::CDeviceLink& link, const TransferRequest& request,
                                    runner::ProgressSink& sink,
                                    const runner::RunStateWord& runState);
runner::RunResult WriteSaveRamFromFile(device::CDeviceLink& link, const TransferRequest& request,
                                       runner::ProgressSink& sink,
                                       const runner::RunStateWord& runState);

// The worker's body: open the device, start the clock (RunStarted), transfer, then the end of
// the run: clock reset to 00:00:00, Idle, link closed, RunFinished. When the device cannot be
// opened the run ends at once, Idle, with RunFinished(NoDevice) and no clock.
// 0 when the transfer went through, 1 otherwise. The link is opened on session when the caller
// holds one for a longer operation; else it holds a session of its own.
int TransferThreadProc(const TransferRequest& request, runner::ProgressSink& sink,
                       runner::RunStateWord& runState, device::DeviceSession* session = nullptr);

} // namespace tavrin::backups
