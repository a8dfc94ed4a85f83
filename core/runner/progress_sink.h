// SPDX-License-Identifier: GPL-3.0-or-later
// What a long operation (a content write run, a Save RAM transfer) tells its front end, and what
// it asks. A page implements it with its controls; the tavrin CLI with a terminal progress bar.
//
// Threads: the operation calls the sink from its worker thread. A page's sink touches wx controls,
// so the page wraps it in UiThreadSink (ui_caller.h), which carries each call out on the window
// thread while the worker waits, in call order. A sink used only from one thread (the CLI, a
// test) needs no wrapper.
//
// Failures are texts for SetCurrentAction; the operation never throws through the sink.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavrin::runner
{

class ProgressSink
{
public:
    virtual ~ProgressSink() = default;

    // The "Current action" line: progress texts and failure messages ("Write complite.").
    virtual void SetCurrentAction(std::string_view text) = 0;

    // The progress bar: range 0..max, then positions within it.
    virtual void SetProgressRange(std::uint32_t max) = 0;
    virtual void SetProgressPos(std::uint32_t pos) = 0;

    // Enables or disables every control that could change what a run uses, the start/stop
    // button included (the page's `EnableControls`).
    virtual void EnableControls(bool enable) = 0;

    // The start/stop button alone: "Write"/"Process" while idle, "Stop" while a run goes on.
    virtual void SetButtonCaption(std::string_view caption) = 0;
    virtual void EnableButton(bool enable) = 0;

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
