// SPDX-License-Identifier: GPL-3.0-or-later
#include "content/content_writer.h"

#include "content/format_text.h"
#include "runner/run_controller.h"

#include <algorithm>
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

std::string_view ContentWriter::NoLinkText(const device::DeviceResult& result)
{
    return result.failure == device::DeviceFailure::Busy ? kMsgDeviceBusy : kMsgNoDevice;
}

bool WriteChangedOnlySetting()
{
    return settings::GetUnsigned(settings::kWriteChangedOnly, 0, 1) != 0;
}

// At a stop request: the phase's "stopped" text and the run back to Idle.
bool ContentWriter::StopRequested(std::string_view stoppedText)
{
    if (!runner::IsStopRequested(m_nRunState))
        return false;
    m_sink.Message(stoppedText);
    m_nRunState = RunState::Idle;
    m_stopped = true;
    return true;
}

std::uint32_t ContentWriter::PacketCount() const
{
    return (m_image.m_dwContentLength + kWritePacketBytes - 1) / kWritePacketBytes;
}

std::uint32_t ContentWriter::SectorsToErase() const
{
    return static_cast<std::uint32_t>(std::count(m_eraseSector.begin(), m_eraseSector.end(), true));
}

std::uint32_t ContentWriter::PacketsToWrite() const
{
    return static_cast<std::uint32_t>(std::count(m_writePacket.begin(), m_writePacket.end(), true));
}

// A fetch that failed would store 1 over the device's real count: then nothing is stored.
void ContentWriter::CountErase(CDeviceLink& link)
{
    std::uint32_t counter = 0;
    if (!link.AccessEraseCounter(counter, device::kOpFetchEraseCounter))
        return;
    counter += 1;
    link.AccessEraseCounter(counter, device::kOpStoreEraseCounter);
}

bool ContentWriter::EraseContent(device::DeviceSession& session)
{
    m_sink.Message(kMsgGetDeviceInfo);
    CDeviceLink link(session);
    if (!link.Open(false))
    {
        m_sink.Message(NoLinkText(link.LastResult()));
        return false;
    }
    const std::uint16_t chip0 = link.GetChipId(device::kChipSelectFirst);
    const std::uint16_t chip1 = link.GetChipId(device::kChipSelectSecond);
    if (chip0 == 0)
    {
        m_sink.Message(kMsgNoChip);
        return false;
    }
    // The full run counts as soon as the first chip answered; a changed-only run only once it
    // knows that it erases something.
    if (!m_options.changedOnly)
        CountErase(link);

    device::SectorMap map0{};
    device::SectorMap map1{};
    if (!CDeviceLink::GetSectorMap(map0, chip0) || !CDeviceLink::GetSectorMap(map1, chip1))
    {
        m_sink.Message(kMsgSectorsDetection);
        return false;
    }
    const device::FlashSector& last = map0.sectors[map0.sectorCount - 1];
    m_sectors = SectorsBelow(map0, map1, last.start + last.size, m_image.m_dwContentLength);

    if (m_options.changedOnly)
    {
        if (!ReadBefore(link))
            return false;
        if (SectorsToErase() > 0)
            CountErase(link);
    }
    else
    {
        PlanFull();
    }

    std::uint64_t eraseBytes = 0;
    for (std::size_t i = 0; i < m_sectors.size(); ++i)
        eraseBytes += m_eraseSector[i] ? m_sectors[i].size : 0;
    m_sink.Message(kMsgEraseContent);
    if (m_options.changedOnly)
        m_sink.Message(FormatText(kMsgEraseNeedFormat, SectorsToErase(),
                                  static_cast<unsigned>(m_sectors.size())));
    m_sink.PhaseStarted(runner::RunPhase::Erase, eraseBytes);
    if (!EraseSectors(link))
    {
        // A stop has left "Erase stopped." and the state Idle.
        if (m_nRunState.load() != RunState::Idle)
            m_sink.Message(kMsgErasingError);
        return false;
    }
    return true;
}

void ContentWriter::PlanFull()
{
    m_eraseSector.assign(m_sectors.size(), true);
    m_writePacket.assign(PacketCount(), true);
    m_erasedPacket.assign(PacketCount(), true);
}

void ContentWriter::SectorTarget(const ContentSector& sector,
                                 std::vector<std::uint8_t>& target) const
{
    const std::uint32_t packetEnd = PacketCount() * kWritePacketBytes;
    target.assign(sector.size, kFillByte);
    if (sector.address < packetEnd)
    {
        const std::uint32_t n = std::min(sector.size, packetEnd - sector.address);
        std::copy_n(m_image.Data() + sector.address, n, target.begin());
    }
}

// Reads every sector below the length and decides what it needs. Nothing on the device has
// changed yet, so a failure or a stop here leaves its content as it was.
bool ContentWriter::ReadBefore(CDeviceLink& link)
{
    m_sink.Message(kMsgReadContent);
    const std::uint32_t end =
        m_sectors.empty() ? 0 : m_sectors.back().address + m_sectors.back().size;
    m_sink.PhaseStarted(runner::RunPhase::ReadBefore, end);
    m_eraseSector.assign(m_sectors.size(), false);
    m_writePacket.assign(PacketCount(), false);
    m_erasedPacket.assign(PacketCount(), false);
    std::vector<std::uint8_t> flash;
    std::vector<std::uint8_t> target;
    bool markErased = false; // the first sector reads erased already
    auto record = [this](const ContentSector& sector, std::size_t index, const SectorChange& change)
    {
        m_eraseSector[index] = change.erase;
        for (std::size_t p = 0; p < change.writePacket.size(); ++p)
        {
            const std::size_t packet = sector.address / kWritePacketBytes + p;
            if (packet < m_writePacket.size())
            {
                m_writePacket[packet] = change.writePacket[p];
                m_erasedPacket[packet] = change.erase;
            }
        }
    };
    for (std::size_t s = 0; s < m_sectors.size(); ++s)
    {
        const ContentSector& sector = m_sectors[s];
        flash.resize(sector.size);
        for (std::uint32_t at = 0; at < sector.size; at += kWritePacketBytes)
        {
            const std::uint32_t n = std::min(kWritePacketBytes, sector.size - at);
            if (!link.ReadFlash(sector.address + at, flash.data() + at,
                                static_cast<std::uint8_t>(n / device::kBlockSize)))
            {
                m_sink.Message(FormatText(kMsgReadErrorFormat, sector.address + at));
                return false;
            }
            if (StopRequested(kMsgReadStopped))
                return false;
            m_sink.Progress(sector.address + at + n);
        }
        if (s == 0)
            markErased = std::all_of(flash.begin(), flash.end(),
                                     [](std::uint8_t b) { return b == kFillByte; });
        SectorTarget(sector, target);
        record(sector, s, PlanSector(target, flash, kWritePacketBytes));
    }
    // Any change at all first erases the packet that makes the content valid, so that a run
    // that ends early cannot leave an old signature in front of new data.
    const bool changes = SectorsToErase() > 0 || PacketsToWrite() > 0;
    if (changes && !m_sectors.empty() && !m_eraseSector[0] && !markErased)
    {
        SectorTarget(m_sectors[0], target);
        record(m_sectors[0], 0, PlanErasedSector(target, kWritePacketBytes));
    }
    return true;
}

bool ContentWriter::EraseSectors(CDeviceLink& link)
{
    std::uint64_t erased = 0;
    for (std::size_t i = 0; i < m_sectors.size(); ++i)
    {
        if (!m_eraseSector[i])
            continue;
        const ContentSector& sector = m_sectors[i];
        m_sink.Message(FormatText(kMsgErasingSectorFormat, sector.address, sector.name));
        if (!link.EraseSector(sector.address, true))
        {
            m_sink.Message(FormatText(kMsgSectorEraseErrorFormat, sector.chipOffset, sector.name));
            return false;
        }
        erased += sector.size;
        m_sink.Progress(erased);
        if (StopRequested(kMsgEraseStopped))
            return false;
    }
    return true;
}

// Writes one packet (unless the erase left what it needs) and, with verify, reads it back and
// compares it.
bool ContentWriter::WritePacket(CDeviceLink& link, std::uint32_t offset, bool write,
                                std::uint8_t* readBack)
{
    const std::uint8_t* content = m_image.Data();
    if (write && !link.WriteFlash(offset, content + offset, kWritePacketBlocks))
    {
        m_sink.Message(FormatText(kMsgWritePacketErrorFormat, offset));
        return false;
    }
    if (readBack == nullptr)
        return true;
    if (!link.ReadFlash(offset, readBack, kWritePacketBlocks))
    {
        m_sink.Message(FormatText(kMsgReadPacketErrorFormat, offset));
        return false;
    }
    for (std::uint32_t i = 0; i < kWritePacketBytes; ++i)
    {
        if (readBack[i] != content[offset + i])
        {
            m_sink.Message(FormatText(kMsgVerifyErrorFormat, offset, i, unsigned{readBack[i]},
                                      unsigned{content[offset + i]}));
            return false;
        }
    }
    return true;
}

bool ContentWriter::WriteContent(device::DeviceSession& session)
{
    CDeviceLink link(session);
    if (!link.Open(false))
    {
        // Told as every step of the run tells it, not left to the last erase text.
        m_sink.Message(NoLinkText(link.LastResult()));
        return false;
    }
    if (m_writePacket.size() != PacketCount())
        PlanFull();
    m_sink.Message(kMsgWriteContent);
    if (m_options.changedOnly)
        m_sink.Message(FormatText(kMsgWriteNeedFormat, PacketsToWrite(), PacketCount()));

    std::unique_ptr<std::uint8_t[]> readBack;
    if (m_options.verify)
    {
        readBack.reset(new (std::nothrow) std::uint8_t[kWritePacketBytes]);
        if (!readBack)
        {
            m_sink.Message(kMsgDataAllocation);
            return false;
        }
    }
    // Packet 0 last: until it is written the content reads as unfinished. With verify, the
    // packets that an erase alone made right are read back too; those the read before found
    // equal count as verified by it.
    std::vector<std::uint32_t> order;
    auto visit = [&](std::uint32_t p)
    {
        if (m_writePacket[p] || (readBack && m_erasedPacket[p]))
            order.push_back(p);
    };
    for (std::uint32_t p = 1; p < m_writePacket.size(); ++p)
        visit(p);
    if (!m_writePacket.empty())
        visit(0);
    m_sink.PhaseStarted(readBack ? runner::RunPhase::WriteVerify : runner::RunPhase::Write,
                        std::uint64_t{order.size()} * kWritePacketBytes);
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        const bool write = m_writePacket[order[i]];
        if (!WritePacket(link, order[i] * kWritePacketBytes, write, readBack.get()))
            return false;
        done += kWritePacketBytes;
        // After the last packet the content is whole: the run goes on to the mode.
        if (i + 1 < order.size() && runner::IsStopRequested(m_nRunState))
        {
            link.Close(); // before the text, as the stop of the write always did
            StopRequested(kMsgWriteStopped);
            return false;
        }
        m_sink.Progress(done);
    }
    readBack.reset();
    if (!ApplyRomMode(link))
        return false;
    link.Close();
    m_sink.Message(kMsgWriteComplete);
    return true;
}

// Queries the mode and applies it when it differs, then asks again: only that second answer
// tells whether the device took it (the apply's own answer is not looked at). A query the
// device does not answer ends the run before anything is applied.
bool ContentWriter::ApplyRomMode(CDeviceLink& link)
{
    const std::uint8_t mode = m_image.m_byRomMode;
    const std::uint32_t current = link.SetRomMode(mode, device::kRomModeQuery);
    if (current == device::kRomModeFailed)
    {
        m_sink.Message(FormatText(kMsgRomModeQueryErrorFormat, unsigned{mode}));
        return false;
    }
    if ((current & 0xFF) == mode)
        return true;
    link.SetRomMode(mode, device::kRomModeApply);
    const std::uint32_t after = link.SetRomMode(mode, device::kRomModeQuery);
    if (after == device::kRomModeFailed)
    {
        m_sink.Message(FormatText(kMsgRomModeQueryErrorFormat, unsigned{mode}));
        return false;
    }
    if ((after & 0xFF) != mode)
    {
        m_sink.Message(FormatText(kMsgRomModeErrorFormat, unsigned{mode}, after & 0xFF));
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
        sink.RunFinished(runner::RunResult::Failed);
        return 1;
    }
    bool ok = sink.StartClock();
    bool stopped = false;
    if (ok)
    {
        sink.RunStarted();
        // The device is held from the erase to the end of the write: no other program may
        // erase or write between the two.
        device::DeviceSession own;
        device::DeviceSession* session = options.session;
        if (session == nullptr)
        {
            if (const device::DeviceResult held = own.Acquire(options.target); !held)
            {
                sink.Message(ContentWriter::NoLinkText(held));
                ok = false;
            }
            session = &own;
        }
        ContentWriter writer(image, sink, runState, options);
        ok = ok && writer.EraseContent(*session) && writer.WriteContent(*session);
        stopped = writer.Stopped();
    }
    else
    {
        sink.Message(runner::kClockStartFailed);
    }
    // A complete run keeps its time shown; any other ends with the clock at 00:00:00.
    sink.StopClock(!ok);
    runState = RunState::Idle;
    sink.RunFinished(ok        ? runner::RunResult::Success
                     : stopped ? runner::RunResult::Stopped
                               : runner::RunResult::Failed);
    return ok ? 0 : 1;
}

} // namespace tavrin::content
