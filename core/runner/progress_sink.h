// SPDX-License-Identifier: GPL-3.0-or-later
// What a long operation (a content write run, a Save RAM transfer) tells its front end, and what
// it asks. The operation reports events of its run; each front end decides what they look like:
// a page maps them to its captions, its gauge and the enabling of its controls (ui/page_run.h),
// the tavrin CLI to a progress line on the terminal.
//
// A run, as its events come:
//   RunRequested    the start was asked for (the page's start button; on the window thread, from
//                   RunController): a run is being prepared, nothing it uses may change.
//   RunStarted      past its preparation (the image built, the device opened) with the clock
//                   running: from now on the run can be stopped.
//   PhaseStarted    a phase begins with the bytes it handles; Progress tells the bytes of the
//                   phase done so far (0 at its start, totalBytes once it is through).
//   Message         the "Current action" texts: progress texts and failure messages.
//   StopRequested   a stop was confirmed (window thread): the run ends at its next check.
//   RunFinished     the run is over, with its result; also for a run that never started (a
//                   refused preparation, no worker thread, no device).
//
// Threads: the operation calls the sink from its worker thread. A page's sink touches wx controls,
// so the page wraps it in UiThreadSink (ui_caller.h), which carries each call out on the window
// thread while the worker waits, in call order. A sink used only from one thread (the CLI, a
// test) needs no wrapper.
//
// Failures are texts for Message; the operation never throws through the sink.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavrin::runner
{

enum class RunPhase : std::uint8_t
{
    Build,              // the content image made from the ROM files
    ReadBefore,         // the flash under the content read before a changed-only erase
    Erase,              // the sectors to erase
    Write,              // the packets to write
    WriteVerify,        // the packets written, each read back and compared
    SaveRamRead,        // Save RAM pages into a file
    SaveRamReadVerify,  // Save RAM pages read twice and compared
    SaveRamWrite,       // Save RAM pages from a file
    SaveRamWriteVerify, // Save RAM pages written, each read back and compared
};

enum class RunResult : std::uint8_t
{
    Success,
    Failed,
    Stopped,  // a confirmed stop ended it
    NoDevice, // the device could not be opened: nothing was done
};

class ProgressSink
{
public:
    virtual ~ProgressSink() = default;

    virtual void RunRequested() = 0;
    virtual void RunStarted() = 0;
    virtual void PhaseStarted(RunPhase phase, std::uint64_t totalBytes) = 0;
    virtual void Progress(std::uint64_t bytesDone) = 0;
    virtual void Message(std::string_view text) = 0;
    virtual void StopRequested() = 0;
    virtual void RunFinished(RunResult result) = 0;

    // The action clock ("Actions time"). StartClock restarts it at 00:00:00 and returns false
    // when its thread cannot be started: the run must then end as a failed run. StopClock ends
    // it at once; with reset it shows "00:00:00", otherwise the last time stays. No clock text
    // reaches the front end after StopClock returns.
    virtual bool StartClock() = 0;
    virtual void StopClock(bool reset) = 0;

    // A Yes/No question; true for Yes. A front end without a user answers by its own policy.
    virtual bool AskYesNo(std::string_view question) = 0;
};

} // namespace tavrin::runner
