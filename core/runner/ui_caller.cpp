// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/ui_caller.h"

#include <condition_variable>
#include <mutex>
#include <string>

namespace tavrin::runner
{

namespace
{

// Hands a function to the UI thread and blocks the worker until it ran or was dropped. Each queued
// call has its own step, shared between the waiting worker and the posted closure and guarded by
// the one mutex in State. Whichever side first moves the step away from Pending under that lock
// decides whether the function runs. UiThreadSink turns each progress event into one such call.
enum class CallStep
{
    Pending,
    Running,
    Done,
    Dropped,
};

} // namespace

// One mutex for the caller and all its calls: the calls are few and short, and one lock keeps
// Close, the UI thread's start of a call and a waiter's give-up strictly ordered.
struct UiCaller::State
{
    std::mutex mutex;
    std::condition_variable_any changed;
    // Goes from false to true once and is not reset, so a closed caller stays closed.
    bool closed = false;
};

UiCaller::UiCaller(UiThread& thread) : m_thread(thread), m_state(std::make_shared<State>()) {}

UiCaller::~UiCaller()
{
    Close();
}

void UiCaller::Close()
{
    std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
    // Wakes all waiters: one whose call is still Pending drops it, one whose call is Running goes
    // on waiting.
    m_state->changed.notify_all();
}

bool UiCaller::IsClosed() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->closed;
}

bool UiCaller::Call(std::function<void()> fn, std::stop_token giveUp)
{
    // Queueing here and then waiting would deadlock, as this thread would wait for itself.
    if (m_thread.IsCurrent())
    {
        if (IsClosed())
            return false;
        fn();
        return true;
    }

    // The closure holds its own reference, so a queued call that comes up after the UiCaller is
    // destroyed still finds the mutex.
    auto state = m_state;
    auto step = std::make_shared<CallStep>(CallStep::Pending);
    {
        std::lock_guard lock(state->mutex);
        if (state->closed)
            return false;
    }

    // The mutex must be free here: a Post that runs its function at once, as DirectUiThread does,
    // locks it inside the closure.
    const bool posted = m_thread.Post(
        [state, step, fn = std::move(fn)]()
        {
            {
                std::lock_guard lock(state->mutex);
                if (*step != CallStep::Pending || state->closed)
                {
                    *step = CallStep::Dropped;
                    state->changed.notify_all();
                    return;
                }
                *step = CallStep::Running;
            }
            // Runs without the lock, so fn may itself use this caller.
            fn();
            std::lock_guard lock(state->mutex);
            *step = CallStep::Done;
            state->changed.notify_all();
        });

    if (!posted)
        return false;

    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, giveUp,
                        [&]
                        {
                            return *step == CallStep::Done || *step == CallStep::Dropped ||
                                   (*step == CallStep::Pending && state->closed);
                        });
    // A giveUp request ends the wait above in whatever step the call is, so Pending and Running
    // are told apart here.
    if (*step == CallStep::Pending)
    {
        // Closed or given up before the UI thread took it: it will never run.
        *step = CallStep::Dropped;
        return false;
    }
    // Already running on the UI thread: it finishes quickly, wait for it.
    state->changed.wait(lock, [&] { return *step != CallStep::Running; });
    return *step == CallStep::Done;
}

void UiThreadSink::RunRequested()
{
    m_caller.Call([this] { m_onUi.RunRequested(); }, m_giveUp);
}

void UiThreadSink::RunStarted()
{
    m_caller.Call([this] { m_onUi.RunStarted(); }, m_giveUp);
}

void UiThreadSink::PhaseStarted(RunPhase phase, std::uint64_t totalBytes)
{
    m_caller.Call([this, phase, totalBytes] { m_onUi.PhaseStarted(phase, totalBytes); }, m_giveUp);
}

void UiThreadSink::Progress(std::uint64_t bytesDone)
{
    m_caller.Call([this, bytesDone] { m_onUi.Progress(bytesDone); }, m_giveUp);
}

void UiThreadSink::Message(std::string_view text)
{
    m_caller.Call([this, s = std::string(text)] { m_onUi.Message(s); }, m_giveUp);
}

void UiThreadSink::StopRequested()
{
    m_caller.Call([this] { m_onUi.StopRequested(); }, m_giveUp);
}

void UiThreadSink::RunFinished(RunResult result)
{
    m_caller.Call([this, result] { m_onUi.RunFinished(result); }, m_giveUp);
}

bool UiThreadSink::StartClock()
{
    bool started = false;
    // The reference to the local holds because Call returns only once the function has ended or
    // can no longer run; a dropped call leaves false.
    m_caller.Call([this, &started] { started = m_onUi.StartClock(); }, m_giveUp);
    return started;
}

void UiThreadSink::StopClock(bool reset)
{
    m_caller.Call([this, reset] { m_onUi.StopClock(reset); }, m_giveUp);
}

bool UiThreadSink::AskYesNo(std::string_view question)
{
    bool yes = false;
    m_caller.Call([this, &yes, s = std::string(question)] { yes = m_onUi.AskYesNo(s); }, m_giveUp);
    return yes;
}

} // namespace tavrin::runner
