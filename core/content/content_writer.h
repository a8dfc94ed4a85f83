// SPDX-License-Identifier: GPL-3.0-or-later
// The write run: erase the flash sectors below the content length, write the image in 8 KiB
// packets with an optional read-back check, leave the device in the content's ROM mode. Every
// step opens its own link on the run's device session and closes it before it returns; the run
// reports through a ProgressSink and looks at the run state after each sector and each packet.
//
// Changed-only runs first read the flash under the content and then erase only the sectors in
// which some bit must rise and write only the packets that differ.
//
// The content becomes valid only when it is whole: the packet at offset 0 (the menu's signature,
// or a single ROM's first bytes) is written last, and whenever a run changes anything the sector
// holding it is erased first. A run that ends early leaves that packet erased, which the readers
// of the content report as an unfinished write.
#pragma once

#include "content/content_image.h"
#include "content/flash_changes.h"
#include "device/device_link.h"
#include "runner/progress_sink.h"
#include "runner/run_state.h"
#include "settings/settings.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavrin::content
{

inline constexpr std::uint8_t kWritePacketBlocks = 128; // 8 KiB per WriteFlash / ReadFlash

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
// The device did not answer the ROM mode query, or its answer after the apply is another mode.
inline constexpr const char* kMsgRomModeQueryErrorFormat =
    "ROM mode error: the device did not answer the mode query (0x%.2X to set)!";
inline constexpr const char* kMsgRomModeErrorFormat =
    "ROM mode error: 0x%.2X not set, the device reports 0x%.2X!";

// Changed-only runs: the read before the erase and what each phase leaves alone.
inline constexpr std::string_view kMsgReadContent = "Read device content...";
inline constexpr const char* kMsgReadErrorFormat = "Read error: Packet: 0x%.6X!";
inline constexpr std::string_view kMsgReadStopped = "Read stopped.";
inline constexpr const char* kMsgEraseNeedFormat = "Erase: %u of %u sectors need erasing";
inline constexpr const char* kMsgWriteNeedFormat = "Write: %u of %u packets need writing";

// The write_changed_only setting: true unless it is set to 0.
bool WriteChangedOnlySetting();

struct WriteOptions
{
    bool verify = false; // the "Verify Data" check box, read when the run starts
    // The device and link options of the run's session, unless the caller holds one.
    device::DeviceTarget target = device::DefaultTarget();
    // A session the caller holds for a longer operation; null: the run holds its own from the
    // erase to the end of the write.
    device::DeviceSession* session = nullptr;
    // Read first and leave equal sectors and packets alone; false: every sector below the
    // length erased and every packet written. Front ends pass WriteChangedOnlySetting().
    bool changedOnly = false;
};

class ContentWriter
{
public:
    ContentWriter(const ContentImage& image, runner::ProgressSink& sink,
                  runner::RunStateWord& runState, WriteOptions options = {})
        : m_image(image), m_sink(sink), m_nRunState(runState), m_options(options)
    {
    }

    // Each step opens its link on the session (held by the caller for the whole run).
    bool EraseContent(device::DeviceSession& session);
    bool WriteContent(device::DeviceSession& session);

    // "Device Busy by another process!" for a busy device, "No Device found!" otherwise.
    static std::string_view NoLinkText(const device::DeviceResult& result);

    // What the run erases and writes, known once EraseContent has looked at the flash.
    std::uint32_t SectorsToErase() const;
    std::uint32_t PacketsToWrite() const;
    // A confirmed stop ended a step (its "stopped" text told it).
    bool Stopped() const { return m_stopped; }

private:
    bool StopRequested(std::string_view stoppedText);
    bool ReadBefore(device::CDeviceLink& link);
    void PlanFull();
    bool EraseSectors(device::CDeviceLink& link);
    void CountErase(device::CDeviceLink& link);
    bool WritePacket(device::CDeviceLink& link, std::uint32_t offset, bool write,
                     std::uint8_t* readBack);
    bool ApplyRomMode(device::CDeviceLink& link);
    std::uint32_t PacketCount() const;
    // The bytes the sector must hold: the content's packets, then erased bytes.
    void SectorTarget(const ContentSector& sector, std::vector<std::uint8_t>& target) const;

    const ContentImage& m_image;
    runner::ProgressSink& m_sink;
    runner::RunStateWord& m_nRunState;
    WriteOptions m_options;
    std::vector<ContentSector> m_sectors; // those that begin below the length, in erase order
    std::vector<bool> m_eraseSector;      // per sector
    std::vector<bool> m_writePacket;      // per packet from offset 0
    std::vector<bool> m_erasedPacket;     // per packet: its sector is erased by the run
    bool m_stopped = false;
};

// The worker's body: build, then (clock started, RunStarted) erase and write, then the end of
// the run: the clock stopped (reset unless the run was complete), Idle, RunFinished. 0 after a
// complete run, 1 otherwise; the run state is Idle on return.
int WriteThreadProc(const PlanSnapshot& snapshot, ContentImage& image, runner::ProgressSink& sink,
                    runner::RunStateWord& runState, WriteOptions options = {});

} // namespace tavrin::content
