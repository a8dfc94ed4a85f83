// SPDX-License-Identifier: GPL-3.0-or-later
#include "backups/sram_transfer.h"

#include "backups/sram_selection.h"
#include "backups/sram_walk.h"
#include "content/format_text.h"
#include "files/fd_io.h"
#include "files/replacing_file.h"
#include "runner/run_controller.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <unistd.h>

namespace tavrin::backups
{

namespace
{

using device::CDeviceLink;
using runner::RunResult;
using runner::RunState;

// Returns null instead of throwing when memory runs out, so the callers can turn it into a run
// message. The fill is needed because new[] leaves the bytes uninitialised.
std::unique_ptr<std::uint8_t[]> TakeBuffer(std::size_t bytes, std::uint8_t fill)
{
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[bytes]);
    if (buffer)
        std::fill_n(buffer.get(), bytes, fill);
    return buffer;
}

} // namespace

// Collects the whole range in memory first and touches the file's content only after the last
// page, so a stop or a read error never leaves partial data to be written.
RunResult ReadSaveRamToFile(CDeviceLink& link, const TransferRequest& request,
                            runner::ProgressSink& sink, const runner::RunStateWord& runState)
{
    // The file is made beside the target and replaces it only at the end.
    files::ReplacingFile file(request.file);
    // Done before the device is read, so a folder that cannot be written to ends the run at once
    // and not after a long read.
    if (!file.Create())
    {
        sink.Message(content::FormatText(kMsgCantOpenFileFormat, request.fileLabel.c_str()));
        return RunResult::Failed;
    }
    // 8 KiB gives 4 pages and 8192 bytes; an odd KiB count is rounded down to whole pages.
    const std::uint32_t pages = PageCount(request.dataKB);
    const std::size_t bytes = std::size_t{pages} * kSramPageBytes;
    auto buffer = TakeBuffer(bytes, kSramFillByte);
    if (!buffer)
    {
        sink.Message(kMsgDataAllocation);
        return RunResult::Failed;
    }
    sink.Message(kMsgReadContent);
    sink.PhaseStarted(request.verify ? runner::RunPhase::SaveRamReadVerify
                                     : runner::RunPhase::SaveRamRead,
                      bytes);
    // The walk's result only tells how many pages went through; this flag tells a stop from an
    // error when that number falls short.
    bool stopped = false;
    const std::uint32_t done = WalkSramPages(
        request.sramAddr, pages,
        [&](std::uint32_t i, std::uint32_t address)
        {
            // Checked before each page, so a page already being read is finished before the run
            // ends.
            if (runner::IsStopRequested(runState))
            {
                sink.Message(kMsgReadStopped);
                stopped = true;
                return false;
            }
            SramReadsDiffer differ;
            switch (ReadSramPage(link, address, buffer.get() + std::size_t{i} * kSramPageBytes,
                                 request.verify, &differ))
            {
            case SramPageRead::Ok:
                break;
            case SramPageRead::ReadFailed:
                sink.Message(kMsgCantReadPage);
                return false;
            case SramPageRead::ReadsDiffer:
                // The second read's byte is printed before the first's; i is the page number and
                // the offset is within the page.
                sink.Message(content::FormatText(kMsgVerifyErrorFormat, i, differ.offset,
                                                 unsigned{differ.second}, unsigned{differ.first}));
                return false;
            }
            // Counts finished bytes: after the third page, i is 2 and the progress is 6144.
            sink.Progress(std::uint64_t{i + 1} * kSramPageBytes);
            return true;
        });
    if (done != pages)
        return stopped ? RunResult::Stopped : RunResult::Failed;
    // Commit runs only if Write succeeded. Either failure gives the same message with the file's
    // label.
    if (!file.Write({buffer.get(), bytes}) || !file.Commit())
    {
        sink.Message(content::FormatText(kMsgCantWriteFileFormat, request.fileLabel.c_str()));
        return RunResult::Failed;
    }
    sink.Message(kMsgReadComplete);
    return RunResult::Success;
}

// Loads the file into memory, then sends it page by page. There is no rollback: pages written
// before a stop or an error stay on the device.
RunResult WriteSaveRamFromFile(CDeviceLink& link, const TransferRequest& request,
                               runner::ProgressSink& sink, const runner::RunStateWord& runState)
{
    const bool verify = request.verify;
    // The file, the buffers and the file's content are all obtained before the first page is
    // written, so a failure in any of them leaves the Save RAM untouched.
    const int fd = ::open(request.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        sink.Message(content::FormatText(kMsgCantOpenFileFormat, request.fileLabel.c_str()));
        return RunResult::Failed;
    }
    const std::uint32_t pages = PageCount(request.dataKB);
    // Sized from the KiB count and not from the pages, so it is never smaller than what the walk
    // sends: 3 KiB gives 3072 bytes for one page of 2048.
    const std::size_t bytes = std::size_t{request.dataKB} * 1024;
    auto buffer = TakeBuffer(bytes, kSramFillByte);
    if (!buffer)
    {
        ::close(fd);
        sink.Message(kMsgDataAllocation);
        return RunResult::Failed;
    }
    // One page is enough, because each page is compared right after it is written and the buffer
    // is then reused.
    std::unique_ptr<std::uint8_t[]> readBack;
    if (verify)
    {
        readBack = TakeBuffer(kSramPageBytes, 0);
        if (!readBack)
        {
            ::close(fd);
            sink.Message(kMsgVerifyAllocation);
            return RunResult::Failed;
        }
    }
    sink.Message(kMsgWriteContent);
    sink.PhaseStarted(verify ? runner::RunPhase::SaveRamWriteVerify
                             : runner::RunPhase::SaveRamWrite,
                      std::uint64_t{pages} * kSramPageBytes);
    // A shorter file leaves the rest of the buffer at the fill byte.
    const ssize_t got = files::ReadFull(fd, {buffer.get(), bytes});
    ::close(fd);
    // Only a negative count is an error. A 2 KiB file for an 8 KiB range is fine: page 0 holds the
    // file, and pages 1 to 3 are written with the fill byte, replacing what the device had there.
    if (got < 0)
    {
        sink.Message(content::FormatText(kMsgCantReadFileFormat, request.fileLabel.c_str()));
        return RunResult::Failed;
    }

    bool stopped = false;
    // Returning false ends the walk. The lambda captures by reference, so it can set the flag that
    // is read after the walk.
    const auto writePage = [&](std::uint32_t i, std::uint32_t address)
    {
        if (runner::IsStopRequested(runState))
        {
            sink.Message(kMsgWriteStopped);
            stopped = true;
            return false;
        }
        const std::uint8_t* page = buffer.get() + std::size_t{i} * kSramPageBytes;
        if (!link.WriteSaveRam(address, page, kSramPageBlocks))
        {
            sink.Message(kMsgCantWritePage);
            return false;
        }
        if (verify)
        {
            if (!link.ReadSaveRam(address, readBack.get(), kSramPageBlocks))
            {
                sink.Message(kMsgCantVerifyPage);
                return false;
            }
            // Stops at the first different byte and prints the device's value before the file's.
            for (std::uint32_t p = 0; p < kSramPageBytes; ++p)
            {
                if (readBack[p] != page[p])
                {
                    sink.Message(content::FormatText(kMsgVerifyErrorFormat, i, p,
                                                     unsigned{readBack[p]}, unsigned{page[p]}));
                    return false;
                }
            }
        }
        sink.Progress(std::uint64_t{i + 1} * kSramPageBytes);
        return true;
    };
    if (WalkSramPages(request.sramAddr, pages, writePage) != pages)
        return stopped ? RunResult::Stopped : RunResult::Failed;
    sink.Message(kMsgWriteComplete);
    return RunResult::Success;
}

int TransferThreadProc(const TransferRequest& request, runner::ProgressSink& sink,
                       runner::RunStateWord& runState, device::DeviceSession* session)
{
    CDeviceLink ownLink;
    std::optional<CDeviceLink> sessionLink;
    if (session != nullptr)
        sessionLink.emplace(*session);
    // Everything below works on this reference, so both kinds of link follow the same path.
    CDeviceLink& link = sessionLink ? *sessionLink : ownLink;
    if (!link.Open(false))
    {
        sink.Message(link.LastResult().failure == device::DeviceFailure::Busy ? kMsgDeviceBusy
                                                                              : kMsgNoDevice);
        // Idle is set before RunFinished here too, so a sink that looks at the state in that call
        // does not find a run in progress.
        runState = RunState::Idle;
        sink.RunFinished(RunResult::NoDevice);
        return 1;
    }
    // Stays Failed when the clock does not start; RunStarted is then not sent, but the ending
    // below still runs in full.
    RunResult result = RunResult::Failed;
    if (sink.StartClock())
    {
        sink.RunStarted();
        result = request.direction == Direction::Write
                     ? WriteSaveRamFromFile(link, request, sink, runState)
                     : ReadSaveRamToFile(link, request, sink, runState);
    }
    else
    {
        sink.Message(runner::kClockStartFailed);
    }
    // The order matters: RunFinished comes last, so whoever reacts to it finds the state Idle and
    // the link closed, and may start the next run.
    sink.StopClock(true);
    runState = RunState::Idle;
    link.Close();
    sink.RunFinished(result);
    // A stopped run also returns 1; only RunFinished tells it from a failed one.
    return result == RunResult::Success ? 0 : 1;
}

} // namespace tavrin::backups
