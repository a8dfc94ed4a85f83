// SPDX-License-Identifier: GPL-3.0-or-later
// The write run: erase the flash sectors below the content length, write the image in 8 KiB
// packets with an optional read-back check, leave the device in the content's ROM mode. Every
// step opens its own link and closes it before it returns; the run reports through a
// ProgressSink and looks at the run state after each sector and each packet.
#pragma once

#include "content/content_image.h"
#include "device/device_link.h"
#include "runner/progress_sink.h"
#include "runner/run_state.h"
#include "settings/settings.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tavrin::content
{

inline constexpr std::uint8_t kWritePacketBlocks = 128; // 8 KiB per WriteFlash / ReadFlash

inline constexpr std::string_view kCaptionWrite = "Write";
inline constexpr std::string_view kCaptionStop = "Stop";

inline constexpr std::string_view kMsgGetDeviceInfo = "Get device info...";
inline constexpr std::string_view kMsgDeviceBusy = "Device Busy by another process!";
inline constexpr std::string_view kMsgNoDevice = "No Device found!";
inline constexpr std::string_view kMsgNoChip =
    "Can't detect device installation!\n\nDevice Probably broken!";
inline constexpr std::string_view kMsgSectorsDetection =
    "Sectors Detection Error!\n\nDevice Probably broken!";
inline constexpr std::string_view kMsgEraseContent = "Erase device content...";
inline constexpr const char* kMsgErasingSectorFormat = "Erasing sector: 0x%X, named: \"%s\"";
inline constexpr const char* kMsgSectorEraseErrorFormat = "Sector 0x%X, named: \"%s\" erase error!";
inline constexpr std::string_view kMsgErasingError = "Erasing content error!";
inline constexpr std::string_view kMsgEraseStopped = "Erase stopped.";
inline constexpr std::string_view kMsgWriteContent = "Write data content...";
inline constexpr std::string_view kMsgDataAllocation = "Data allocation error!";
inline constexpr const char* kMsgVerifyErrorFormat =
    "Verify error: Packet: 0x%.6X, Addr:0x%.4X. Result [%X]!=[%X]";
inline constexpr std::string_view kMsgWriteStopped = "Write stopped.";
inline constexpr std::string_view kMsgWriteComplete = "Write complite.";
// A failed write or read-back command ends the run: going on would report a failed write as
// complete.
inline constexpr const char* kMsgWritePacketErrorFormat = "Write error: Packet: 0x%.6X!";
inline constexpr const char* kMsgReadPacketErrorFormat = "Read back error: Packet: 0x%.6X!";
// The device did not answer the ROM mode query, or did not take the mode.
inline constexpr const char* kMsgRomModeErrorFormat = "ROM mode error: 0x%.2X not set!";

// The erase poll pause setting (settings.h explains it).
inline constexpr const settings::Setting& kErasePollSetting = settings::kErasePollMs;
inline constexpr std::uint32_t kMaxErasePollMs = 1000;
std::chrono::milliseconds ErasePollIntervalSetting();

struct WriteOptions
{
    bool verify = false; // the "Verify Data" check box, read when the run starts
    std::chrono::milliseconds erasePollInterval{device::kErasePollIntervalMs};
};

class ContentWriter
{
public:
    ContentWriter(const ContentImage& image, runner::ProgressSink& sink,
                  runner::RunStateWord& runState, WriteOptions options = {})
        : m_image(image), m_sink(sink), m_nRunState(runState), m_options(options)
    {
    }

    bool EraseContent();
    bool EraseChipSectors(device::CDeviceLink& link, const device::SectorMap& map,
                          std::uint32_t base);
    bool WriteContent();

private:
    bool ApplyRomMode(device::CDeviceLink& link);

    const ContentImage& m_image;
    runner::ProgressSink& m_sink;
    runner::RunStateWord& m_nRunState;
    WriteOptions m_options;
};

// The worker's body: build, then (clock started, button "Stop") erase and write, then the end of
// the run. 0 after a complete run, 1 otherwise; the run state is Idle on return.
int WriteThreadProc(const PlanSnapshot& snapshot, ContentImage& image, runner::ProgressSink& sink,
                    runner::RunStateWord& runState, WriteOptions options = {});

} // namespace tavrin::content
