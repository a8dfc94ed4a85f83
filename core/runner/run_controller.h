// SPDX-License-Identifier: GPL-3.0-or-later
// The start/stop button of a page with long operations, and the worker it starts.
//
// On the window thread, OnStartStop(body, prepare) does:
//   Running        ask kStopQuestion; on Yes tell StopRequested and set StopRequested.
//   Idle           tell RunRequested, run prepare (false: RunFinished(Failed), stay Idle;
//                  prepare leaves its own message), set Running, start body on a worker and wait
//                  for it at most kWorkerStartWaitMs. A worker that cannot be started leaves the
//                  page Idle with kWorkerStartFailed and RunFinished(Failed).
//   StopRequested  nothing (a page disables its button then).
//
// The body does the run and its own end-of-run steps (StopClock, state back to Idle,
// RunFinished). Should it return with the state still not Idle, the controller sets Idle, so a
// page is never left Running without a worker.
//
// Workers are not joined while the page lives (the window thread never waits for a run beyond
// the start wait); the destructor joins them, so the page must first close its UiCaller, which
// makes a worker waiting for the window thread give up.
#pragma once

#include "runner/progress_sink.h"
#include "runner/run_state.h"
#include "runner/threads.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace tavrin::runner
{

inline constexpr std::string_view kStopQuestion = "STOP Current process, Are you sure?";
inline constexpr std::string_view kWorkerStartFailed = "Can't start the process thread!";
inline constexpr std::string_view kClockStartFailed = "Can't start the action clock!";
// Only gives a new worker time to begin; the window thread never waits longer for a run.
inline constexpr std::chrono::milliseconds kWorkerStartWaitMs{100};

enum class ClickOutcome
{
    Started,      // the worker runs
    StopAsked,    // Yes to the stop question: StopRequested
    StopDeclined, // No to the stop question: nothing changed
    Ignored,      // StopRequested already
    NotPrepared,  // prepare refused the run
    StartFailed,  // no worker thread; Idle again
};

class RunController
{
public:
    // sink: the page's run events (used on the window thread only here).
    RunController(RunStateWord& state, ProgressSink& sink,
                  ThreadLauncher& launcher = SystemThreads());
    ~RunController();
    RunController(const RunController&) = delete;
    RunController& operator=(const RunController&) = delete;

    using Body = std::function<void(std::stop_token)>;
    ClickOutcome OnStartStop(Body body, const std::function<bool()>& prepare = {});

    // Requests stop on every worker's token and joins them; see the header comment for when
    // this is safe. A body that builds its UiThreadSink with its stop token as giveUp stops
    // waiting for the window thread at once.
    void JoinAll();

private:
    struct Worker;
    RunStateWord& m_state;
    ProgressSink& m_sink;
    ThreadLauncher& m_launcher;
    std::vector<std::unique_ptr<Worker>> m_workers;
};

} // namespace tavrin::runner
