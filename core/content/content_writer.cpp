// SPDX-License-Identifier: GPL-3.0-or-later
#include "content/content_writer.h"

#include "content/format_text.h"
#include "runner/run_controller.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace tavrin::content
{

namespace
{

using device::CDeviceLink;
using runner::RunState;

} // namespace

std::chrono::milliseconds ErasePollIntervalSetting()
{
    return std::chrono::milliseconds(
        settings::GetUnsigned(kErasePollSetting, 0, kMaxErasePollMs));
}

bool ContentWriter::EraseContent()
{
    m_sink.SetCurrentAction(kMsgGetDeviceInfo);
    CDeviceLink link;
    if (!link.Open(false))
    {
        m_sink.SetCurrentAction(CDeviceLink::IsBusy() ? kMsgDeviceBusy : kMsgNoDevice);
        return false;
    }
    link.SetErasePollInterval(m_options.erasePollInterval);
    const std::uint16_t chip0 = link.GetChipId(device::kChipSelectFirst);
    const std::uint16_t chip1 = link.GetChipId(device::kChipSelectSecond);
    if (chip0 == 0)
    {
        m_sink.SetCurrentAction(kMsgNoChip);
        return false;
    }
    // Counted as soon as the first chip answered; the results are not looked at.
    std::uint32_t counter = 0;
    link.AccessEraseCounter(counter, device::kOpFetchEraseCounter);
    counter += 1;
    link.AccessEraseCounter(counter, device::kOpStoreEraseCounter);

    device::SectorMap map0{};
    device::SectorMap map1{};
    if (!CDeviceLink::GetSectorMap(map0, chip0) || !CDeviceLink::GetSectorMap(map1, chip1))
    {
        m_sink.SetCurrentAction(kMsgSectorsDetection);
        return false;
    }
    const device::FlashSector& last = map0.sectors[map0.sectorCount - 1];
    const std::uint32_t chip1Base = last.start + last.size;

    m_sink.SetProgressRange(m_image.m_dwContentLength);
    m_sink.SetCurrentAction(kMsgEraseContent);
    for (const auto& [map, base] : {std::pair{map0, 0u}, std::pair{map1, chip1Base}})
    {
        if (!EraseChipSectors(link, map, base))
        {
            // A stop has left "Erase stopped." and the state Idle.
            if (m_nRunState.load() != RunState::Idle)
                m_sink.SetCurrentAction(kMsgErasingError);
            return false;
        }
    }
    return true;
}

bool ContentWriter::EraseChipSectors(CDeviceLink& link, const device::SectorMap& map,
                                     std::uint32_t base)
{
    for (std::uint16_t i = 0; i < map.sectorCount; ++i)
    {
        const device::FlashSector& sector = map.sectors[i];
        const std::uint32_t address = base + sector.start;
        // This sector and every later one lie beyond the content.
        if (address >= m_image.m_dwContentLength)
            return true;
        m_sink.SetProgressPos(address);
        m_sink.SetCurrentAction(FormatText(kMsgErasingSectorFormat, address, sector.name));
        if (!link.EraseSector(address, true))
        {
            m_sink.SetCurrentAction(
                FormatText(kMsgSectorEraseErrorFormat, sector.start, sector.name));
            return false;
        }
        if (runner::IsStopRequested(m_nRunState))
        {
            m_sink.SetCurrentAction(kMsgEraseStopped);
            m_nRunState = RunState::Idle;
            m_sink.SetButtonCaption(kCaptionWrite);
            return false;
        }
    }
    return true;
}

bool ContentWriter::WriteContent()
{
    CDeviceLink link;
    if (!link.Open(false))
    {
        // Told as every step of the run tells it, not left to the last erase text.
        m_sink.SetCurrentAction(CDeviceLink::IsBusy() ? kMsgDeviceBusy : kMsgNoDevice);
        return false;
    }
    m_sink.SetCurrentAction(kMsgWriteContent);
    const std::uint32_t length = m_image.m_dwContentLength;
    m_sink.SetProgressRange(length);

    std::unique_ptr<std::uint8_t[]> readBack;
    if (m_options.verify)
    {
        readBack.reset(new (std::nothrow) std::uint8_t[kWritePacketBytes]);
        if (!readBack)
        {
            m_sink.SetCurrentAction(kMsgDataAllocation);
            return false;
        }
    }
    const std::uint8_t* content = m_image.Data();
    for (std::uint32_t offset = 0; offset < length; offset += kWritePacketBytes)
    {
        if (!link.WriteFlash(offset, content + offset, kWritePacketBlocks))
        {
            m_sink.SetCurrentAction(FormatText(kMsgWritePacketErrorFormat, offset));
            return false;
        }
        if (m_options.verify)
        {
            if (!link.ReadFlash(offset, readBack.get(), kWritePacketBlocks))
            {
                m_sink.SetCurrentAction(FormatText(kMsgReadPacketErrorFormat, offset));
                return false;
            }
            for (std::uint32_t i = 0; i < kWritePacketBytes; ++i)
            {
                if (readBack[i] != content[offset + i])
                {
                    m_sink.SetCurrentAction(FormatText(kMsgVerifyErrorFormat, offset, i,
                                                       unsigned{readBack[i]},
                                                       unsigned{content[offset + i]}));
                    return false;
                }
            }
        }
        if (runner::IsStopRequested(m_nRunState))
        {
            link.Close();
            m_sink.SetCurrentAction(kMsgWriteStopped);
            m_nRunState = RunState::Idle;
            m_sink.SetButtonCaption(kCaptionWrite);
            return false;
        }
        m_sink.SetProgressPos(offset);
    }
    readBack.reset();
    if (!ApplyRomMode(link))
        return false;
    m_sink.SetProgressPos(0);
    link.Close();
    m_sink.SetCurrentAction(kMsgWriteComplete);
    return true;
}

// Queries the mode and applies it only when it differs. A query or an apply that the device
// does not answer, or an apply it does not take, ends the run.
bool ContentWriter::ApplyRomMode(CDeviceLink& link)
{
    const std::uint8_t mode = m_image.m_byRomMode;
    const std::uint32_t current = link.SetRomMode(mode, device::kRomModeQuery);
    if (current != device::kRomModeFailed && (current & 0xFF) == mode)
        return true;
    const std::uint32_t applied = current == device::kRomModeFailed
                                      ? device::kRomModeFailed
                                      : link.SetRomMode(mode, device::kRomModeApply);
    if (applied == device::kRomModeFailed || (applied & 0xFF) != mode)
    {
        m_sink.SetCurrentAction(FormatText(kMsgRomModeErrorFormat, unsigned{mode}));
        return false;
    }
    return true;
}

int WriteThreadProc(const PlanSnapshot& snapshot, ContentImage& image, runner::ProgressSink& sink,
                    runner::RunStateWord& runState, WriteOptions options)
{
    if (!MakeRom(snapshot, image, sink))
    {
        runState = RunState::Idle;
        sink.EnableControls(true);
        return 1;
    }
    bool ok = sink.StartClock();
    if (ok)
    {
        sink.SetButtonCaption(kCaptionStop);
        sink.EnableButton(true);
        ContentWriter writer(image, sink, runState, options);
        ok = writer.EraseContent() && writer.WriteContent();
    }
    else
    {
        sink.SetCurrentAction(runner::kClockStartFailed);
    }
    if (ok)
    {
        sink.EnableControls(true);
        runState = RunState::Idle;
        sink.SetButtonCaption(kCaptionWrite);
        sink.StopClock(false);
        return 0;
    }
    sink.StopClock(true);
    runState = RunState::Idle;
    sink.SetButtonCaption(kCaptionWrite);
    sink.EnableControls(true);
    return 1;
}

} // namespace tavrin::content
