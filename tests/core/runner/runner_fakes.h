// SPDX-License-Identifier: GPL-3.0-or-later
// Test doubles for the background-operation seams: a UI thread the test can hold, a sleeper
// whose seconds the test hands out, and a launcher that refuses threads. Shared by the tests of
// everything built on core/runner (link tavrin_runner_fakes).
#pragma once

#include "runner/threads.h"
#include "runner/ui_caller.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::runner::testing
{

// Polls pred until it holds or `limit` passes; true when it held. For waiting on other threads.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// A real thread that runs posted functions in order, like a window thread's event loop.
class FakeUiThread final : public UiThread
{
public:
    FakeUiThread();
    ~FakeUiThread() override;

    bool Post(std::function<void()> fn) override;
    bool IsCurrent() const override { return std::this_thread::get_id() == m_id; }

    // Runs fn on the UI thread and waits for it (a test's own synchronous step).
    void RunSync(const std::function<void()>& fn);
    std::size_t PostCount() const;
    std::thread::id Id() const { return m_id; }

private:
    void Loop();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    std::size_t m_posts = 0;
    bool m_quit = false;
    std::thread m_thread;
    std::thread::id m_id;
};

// Every SleepFor blocks until the test releases it (or stop is requested).
class FakeSleeper final : public Sleeper
{
public:
    bool SleepFor(std::chrono::milliseconds duration, std::stop_token stop) override;

    // Lets `count` sleeps end.
    void Release(int count = 1);
    // Waits until `count` sleeps have begun in total.
    bool WaitForSleeps(std::size_t count);
    std::vector<std::chrono::milliseconds> Durations() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    int m_permits = 0;
    std::vector<std::chrono::milliseconds> m_durations;
};

class FailingLauncher final : public ThreadLauncher
{
public:
    bool Launch(std::jthread&, std::function<void(std::stop_token)>) override { return false; }
};

} // namespace tavrin::runner::testing
