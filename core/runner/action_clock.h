// SPDX-License-Identifier: GPL-3.0-or-later
// The action clock: shows a run's elapsed time as "%.2d:%.2d:%.2d". It counts its own one-second
// sleeps and never reads the system time, so it runs slightly slow, as designed: the first text
// is 00:00:01 one second after the start. The hours counter is 8 bits: three digits after 99,
// back to 0 after 255.
#pragma once

#include "runner/threads.h"
#include "runner/ui_caller.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace tavrin::runner
{

inline constexpr std::chrono::milliseconds kClockTickMs{1000};
inline constexpr const char* kClockZero = "00:00:00";

struct ClockCount
{
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;

    void Tick();
    std::string Text() const;
};

class ActionClock
{
public:
    // show(text) runs on the UI thread of `ui` for every tick.
    using ShowFn = std::function<void(const std::string& text)>;

    ActionClock(UiCaller& ui, ShowFn show, Sleeper& sleeper = SystemSleeper(),
                ThreadLauncher& launcher = SystemThreads());
    ~ActionClock();
    ActionClock(const ActionClock&) = delete;
    ActionClock& operator=(const ActionClock&) = delete;

    // Starts counting from 00:00:00 (a running clock is stopped first). False when the clock's
    // thread cannot be started.
    bool Start();
    // Ends the clock at once, without waiting for its sleep. After it returns, show is not
    // called again. Safe on any thread, the UI thread included.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

private:
    void Run(std::stop_token stop);

    UiCaller& m_ui;
    ShowFn m_show;
    Sleeper& m_sleeper;
    ThreadLauncher& m_launcher;
    std::jthread m_thread;
};

} // namespace tavrin::runner
