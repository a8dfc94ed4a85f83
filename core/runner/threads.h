// SPDX-License-Identifier: GPL-3.0-or-later
// The two seams of the background threads: how they sleep and how they are started. Tests
// replace them to run the clocks without real seconds and to make a thread start fail.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

namespace tavrin::runner
{

class Sleeper
{
public:
    virtual ~Sleeper() = default;
    // Sleeps for `duration`, or less when stop is requested. False when stop was requested.
    virtual bool SleepFor(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// Real time, interruptible by the stop token.
Sleeper& SystemSleeper();

class ThreadLauncher
{
public:
    virtual ~ThreadLauncher() = default;
    // Starts body on a new thread held by `thread` (which holds none yet). False when the
    // system refuses a thread.
    virtual bool Launch(std::jthread& thread, std::function<void(std::stop_token)> body) = 0;
};

ThreadLauncher& SystemThreads();

} // namespace tavrin::runner
