// SPDX-License-Identifier: GPL-3.0-or-later
// Carrying a worker's control updates out on the window thread while the worker waits.
//
//   UiThread   the thread that owns a front end's controls (wx: tavrin::ui::WxUiThread).
//   UiCaller   Call(fn) runs fn there and returns once it ran, in call order; on that thread
//              itself fn runs at once. It gives up cleanly: a call whose giveUp token is
//              requested before fn began, or any call after Close(), returns false and fn never
//              runs, so a worker never hangs on a window that is being torn down.
//   UiThreadSink  a ProgressSink that forwards every event through a UiCaller to a sink that may
//              only be used on the window thread (the page's controls).
#pragma once

#include "runner/progress_sink.h"

#include <functional>
#include <memory>
#include <stop_token>

namespace tavrin::runner
{

class UiThread
{
public:
    virtual ~UiThread() = default;
    // Queues fn to run on the UI thread; queued functions run in the order posted. Any thread.
    // False when nothing can be queued any more (the application is gone): fn is dropped.
    virtual bool Post(std::function<void()> fn) = 0;
    // True when called on the UI thread.
    virtual bool IsCurrent() const = 0;
};

// For a front end without a window thread (the CLI, tests): every call runs on its caller.
class DirectUiThread final : public UiThread
{
public:
    bool Post(std::function<void()> fn) override
    {
        fn();
        return true;
    }
    bool IsCurrent() const override { return true; }
};

class UiCaller
{
public:
    explicit UiCaller(UiThread& thread);
    ~UiCaller();
    UiCaller(const UiCaller&) = delete;
    UiCaller& operator=(const UiCaller&) = delete;

    // Runs fn on the UI thread and waits for it. True when fn ran; false when the caller was
    // closed or giveUp was requested before fn began (fn then never runs).
    bool Call(std::function<void()> fn, std::stop_token giveUp = {});

    // Teardown, on the UI thread: queued calls are dropped and their callers return false;
    // later calls return false at once.
    void Close();
    bool IsClosed() const;

    UiThread& Thread() const { return m_thread; }

private:
    struct State;
    UiThread& m_thread;
    std::shared_ptr<State> m_state;
};

class UiThreadSink final : public ProgressSink
{
public:
    // onUi is only ever called on the UI thread. giveUp (optional) ends waiting for it.
    UiThreadSink(UiCaller& caller, ProgressSink& onUi, std::stop_token giveUp = {})
        : m_caller(caller), m_onUi(onUi), m_giveUp(std::move(giveUp))
    {
    }

    void RunRequested() override;
    void RunStarted() override;
    void PhaseStarted(RunPhase phase, std::uint64_t totalBytes) override;
    void Progress(std::uint64_t bytesDone) override;
    void Message(std::string_view text) override;
    void StopRequested() override;
    void RunFinished(RunResult result) override;
    bool StartClock() override;
    void StopClock(bool reset) override;
    // False (No) when the question could not be put.
    bool AskYesNo(std::string_view question) override;

private:
    UiCaller& m_caller;
    ProgressSink& m_onUi;
    std::stop_token m_giveUp;
};

} // namespace tavrin::runner
