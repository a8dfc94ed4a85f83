// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner_fakes.h"

#include <future>

namespace tavrin::runner::testing
{

// Stands in for a UI thread and a timed sleep so that tests control when things happen.
// FakeUiThread runs posted functions in order on a thread of its own, while FakeSleeper blocks its
// caller until a test releases it or a stop is requested. WaitUntil polls a condition every
// millisecond and tries it at least once, even with a zero limit.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

FakeUiThread::FakeUiThread()
{
    std::promise<std::thread::id> id;
    auto idFuture = id.get_future();
    m_thread = std::thread(
        [this, &id]
        {
            id.set_value(std::this_thread::get_id());
            Loop();
        });
    // Blocks until the new thread has reported its id, which also keeps the captured local promise
    // alive until then.
    m_id = idFuture.get();
}

FakeUiThread::~FakeUiThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool FakeUiThread::Post(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
        ++m_posts;
    }
    m_changed.notify_all();
    return true;
}

void FakeUiThread::RunSync(const std::function<void()>& fn)
{
    // Must not be called from the fake UI thread: it would wait for a function that only that
    // thread can run.
    std::promise<void> done;
    Post(
        [&]
        {
            fn();
            done.set_value();
        });
    done.get_future().wait();
}

std::size_t FakeUiThread::PostCount() const
{
    std::lock_guard lock(m_mutex);
    return m_posts;
}

void FakeUiThread::Loop()
{
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        m_changed.wait(lock, [this] { return m_quit || !m_queue.empty(); });
        // Quitting takes effect only once the queue is empty, so functions posted before
        // destruction still run.
        if (m_queue.empty())
            return;
        auto fn = std::move(m_queue.front());
        m_queue.pop_front();
        // Unlocked during the call so that fn can itself call Post.
        lock.unlock();
        fn();
        lock.lock();
    }
}

bool FakeSleeper::SleepFor(std::chrono::milliseconds duration, std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    // Recorded before blocking, so WaitForSleeps can see a sleep that is still in progress.
    m_durations.push_back(duration);
    m_changed.notify_all();
    if (!m_changed.wait(lock, stop, [this] { return m_permits > 0; }))
        return false;
    --m_permits;
    return true;
}

void FakeSleeper::Release(int count)
{
    std::lock_guard lock(m_mutex);
    // Permits add up, so a release made before the sleep lets it return at once.
    m_permits += count;
    m_changed.notify_all();
}

bool FakeSleeper::WaitForSleeps(std::size_t count)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(5),
                              [&] { return m_durations.size() >= count; });
}

std::vector<std::chrono::milliseconds> FakeSleeper::Durations() const
{
    std::lock_guard lock(m_mutex);
    return m_durations;
}

} // namespace tavrin::runner::testing
