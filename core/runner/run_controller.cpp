// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/run_controller.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavrin::runner
{

// Runs a page's long operation on a worker thread and tracks it through the shared run state.
// OnStartStop reads that state to decide whether a click means stop or start; a start goes through
// prepare, Running, launch and a short wait. Each Worker pairs its thread with a done flag guarded
// by its mutex, which the thread sets last. Finished workers are dropped at the next start that
// prepare lets through, the rest in JoinAll.
struct RunController::Worker
{
    std::jthread thread;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

RunController::RunController(RunStateWord& state, ProgressSink& sink, ThreadLauncher& launcher)
    : m_state(state), m_sink(sink), m_launcher(launcher)
{
}

RunController::~RunController()
{
    JoinAll();
}

void RunController::JoinAll()
{
    // All stop requests go out before the first join, so the workers wind down side by side rather
    // than one after another.
    for (auto& worker : m_workers)
        worker->thread.request_stop();
    for (auto& worker : m_workers)
    {
        if (worker->thread.joinable())
            worker->thread.join();
    }
    m_workers.clear();
}

ClickOutcome RunController::OnStartStop(Body body, const std::function<bool()>& prepare)
{
    switch (m_state.load())
    {
    case RunState::Running:
        if (!m_sink.AskYesNo(kStopQuestion))
            return ClickOutcome::StopDeclined;
        m_sink.StopRequested();
        // The worker may have ended the run while the question was open: keep its Idle.
        {
            // A plain store could replace that Idle with StopRequested when no worker is left to
            // clear it, and every later click would be ignored.
            RunState expected = RunState::Running;
            m_state.compare_exchange_strong(expected, RunState::StopRequested);
        }
        return ClickOutcome::StopAsked;
    case RunState::StopRequested:
        return ClickOutcome::Ignored;
    case RunState::Idle:
        break;
    }

    m_sink.RunRequested();
    // An empty prepare counts as success.
    if (prepare && !prepare())
    {
        m_sink.RunFinished(RunResult::Failed);
        return ClickOutcome::NotPrepared;
    }

    // Workers that have ended are joined here, at once; one still finishing its last steps
    // stays in the list.
    std::erase_if(m_workers,
                  [](const std::unique_ptr<Worker>& w)
                  {
                      std::lock_guard lock(w->mutex);
                      return w->done;
                  });

    // Set before the launch: a short body may already have put the state back to Idle when Launch
    // returns, and a later store would overwrite that with Running.
    m_state = RunState::Running;
    auto worker = std::make_unique<Worker>();
    // The thread keeps this raw pointer. It stays valid when the unique_ptr moves into m_workers,
    // since the Worker itself does not move.
    Worker* w = worker.get();
    const bool launched = m_launcher.Launch(w->thread,
                                            [this, w, body = std::move(body)](std::stop_token stop)
                                            {
                                                body(stop);
                                                if (m_state.load() != RunState::Idle)
                                                    m_state = RunState::Idle;
                                                std::lock_guard lock(w->mutex);
                                                w->done = true;
                                                w->ended.notify_all();
                                            });
    if (!launched)
    {
        m_state = RunState::Idle;
        m_sink.Message(kWorkerStartFailed);
        m_sink.RunFinished(RunResult::Failed);
        return ClickOutcome::StartFailed;
    }
    {
        std::unique_lock lock(w->mutex);
        // A run of 30 ms ends this wait early; a longer one goes on after 100 ms. Both return
        // Started, and the predicate also covers a worker that was done before the wait began.
        w->ended.wait_for(lock, kWorkerStartWaitMs, [w] { return w->done; });
    }
    m_workers.push_back(std::move(worker));
    return ClickOutcome::Started;
}

} // namespace tavrin::runner
