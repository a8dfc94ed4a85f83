// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/threads.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

namespace tavrin::runner
{

namespace
{

// Gives background work real time and real threads: a sleep is a timed wait on a private condition
// variable that the stop token can cut short, and a start is a jthread construction whose failure
// becomes false. Neither object has data members, so all callers share one static instance of
// each.
class RealSleeper final : public Sleeper
{
public:
    bool SleepFor(std::chrono::milliseconds duration, std::stop_token stop) override
    {
        // Nobody notifies this variable: the wait ends by time-out or by the stop request.
        std::condition_variable_any never;
        std::mutex mutex;
        std::unique_lock lock(mutex);
        never.wait_for(lock, stop, duration, [] { return false; });
        return !stop.stop_requested();
    }
};

class RealLauncher final : public ThreadLauncher
{
public:
    bool Launch(std::jthread& thread, std::function<void(std::stop_token)> body) override
    {
        try
        {
            // Assigning over a running jthread would first stop and join it, hence the
            // precondition of an empty one.
            thread = std::jthread(std::move(body));
            return true;
        }
        catch (const std::system_error&)
        {
            return false;
        }
    }
};

} // namespace

Sleeper& SystemSleeper()
{
    static RealSleeper sleeper;
    return sleeper;
}

ThreadLauncher& SystemThreads()
{
    static RealLauncher launcher;
    return launcher;
}

} // namespace tavrin::runner
