// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/action_clock.h"

#include <cstdio>

namespace tavrin::runner
{

void ClockCount::Tick()
{
    if (++seconds > 59)
    {
        seconds = 0;
        ++minutes;
    }
    if (minutes > 59)
    {
        minutes = 0;
        ++hours; // 8 bits: 255 hours wrap to 0
    }
}

std::string ClockCount::Text() const
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", hours, minutes, seconds);
    return text;
}

ActionClock::ActionClock(UiCaller& ui, ShowFn show, Sleeper& sleeper, ThreadLauncher& launcher)
    : m_ui(ui), m_show(std::move(show)), m_sleeper(sleeper), m_launcher(launcher)
{
}

ActionClock::~ActionClock()
{
    Stop();
}

bool ActionClock::Start()
{
    Stop();
    return m_launcher.Launch(m_thread, [this](std::stop_token stop) { Run(stop); });
}

void ActionClock::Stop()
{
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
    // The clock either sleeps (the request wakes it), waits for a text that has not begun on the
    // UI thread (it gives up), or its text is being shown on the UI thread right now, which can
    // only be when Stop runs on another thread (the join waits for that text). Either way no
    // text lands after the join.
    m_thread.join();
}

void ActionClock::Run(std::stop_token stop)
{
    ClockCount count;
    while (m_sleeper.SleepFor(kClockTickMs, stop))
    {
        count.Tick();
        m_ui.Call(
            [this, &stop, text = count.Text()]
            {
                if (!stop.stop_requested())
                    m_show(text);
            },
            stop);
    }
}

} // namespace tavrin::runner
