// SPDX-License-Identifier: GPL-3.0-or-later
// The exit guard of the main window: every way of closing (Exit, Escape, the close box) asks it.
//
//   no device link open      the window closes.
//   a link is open           kExitQuestion (Yes/No); No drops the request. On Yes the exit-wait
//                            thread asks the stoppable run to stop (StopRequested), polls the
//                            device every kExitPollMs until it is free, waits kExitSettleMs more
//                            so the worker can finish its last page updates, and then repeats
//                            the exit request on the window thread. The wait panel is shown
//                            meanwhile.
//   while waiting            further exit requests are ignored: one panel, one wait thread.
//   wait thread won't start  the panel is not shown, the user is told, and the guard is ready
//                            for the next request: the window is never left waiting for nothing.
//
// All hooks run on the window thread except isBusy, which the wait thread polls too.
#pragma once

#include "runner/run_state.h"
#include "runner/threads.h"
#include "runner/ui_caller.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrin::runner
{

inline constexpr std::string_view kExitQuestion =
    "Software now working with Tavrin Device! EXIT, Are you sure?";
inline constexpr std::string_view kExitWaitFailed =
    "Can't wait for the device to stop! Try EXIT again later.";
inline constexpr std::chrono::milliseconds kExitPollMs{50};   // device re-check while waiting
inline constexpr std::chrono::milliseconds kExitSettleMs{50}; // worker's last steps after release

struct ExitHooks
{
    std::function<bool()> isBusy;                      // any device link of the process open
    std::function<bool(std::string_view)> askYesNo;    // true for Yes
    std::function<void(bool shown)> showWaitPanel;     // the "Wait for device stoped..." panel
    std::function<void()> closeWindow;                 // really close
    std::function<void(std::string_view)> showMessage; // an OK message box
};

class ExitGuard
{
public:
    // stopOnExit: the run state set to StopRequested on a confirmed exit (may be null).
    ExitGuard(ExitHooks hooks, UiCaller& ui, RunStateWord* stopOnExit = nullptr,
              Sleeper& sleeper = SystemSleeper(), ThreadLauncher& launcher = SystemThreads());
    // Stops and joins the wait thread (on the window thread, after or before the UiCaller closed).
    ~ExitGuard();
    ExitGuard(const ExitGuard&) = delete;
    ExitGuard& operator=(const ExitGuard&) = delete;

    void SetStopOnExit(RunStateWord* state) { m_stopOnExit = state; }

    // An exit request on the window thread. True when closeWindow was called.
    bool OnExitRequest();
    bool IsWaiting() const { return m_waiting; }

private:
    void Wait(std::stop_token stop);

    ExitHooks m_hooks;
    UiCaller& m_ui;
    RunStateWord* m_stopOnExit;
    Sleeper& m_sleeper;
    ThreadLauncher& m_launcher;
    std::atomic<bool> m_waiting{false}; // read by tests from their own thread
    std::jthread m_thread;
    std::vector<std::jthread> m_ended;
};

} // namespace tavrin::runner
