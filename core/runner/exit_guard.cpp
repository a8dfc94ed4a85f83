// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/exit_guard.h"

namespace tavrin::runner
{

ExitGuard::ExitGuard(ExitHooks hooks, UiCaller& ui, RunStateWord* stopOnExit, Sleeper& sleeper,
                     ThreadLauncher& launcher)
    : m_hooks(std::move(hooks)), m_ui(ui), m_stopOnExit(stopOnExit), m_sleeper(sleeper),
      m_launcher(launcher)
{
}

ExitGuard::~ExitGuard()
{
    m_thread.request_stop();
    for (auto& old : m_ended)
        old.request_stop();
    // jthread destructors join.
}

bool ExitGuard::OnExitRequest()
{
    if (m_waiting)
        return false;
    if (!m_hooks.isBusy())
    {
        m_hooks.closeWindow();
        return true;
    }
    if (!m_hooks.askYesNo(kExitQuestion))
        return false;

    // The thread of an earlier wait may still be returning from its repeated request (this very
    // call, perhaps): keep it for the destructor instead of joining it here.
    if (m_thread.joinable())
        m_ended.push_back(std::move(m_thread));
    if (!m_launcher.Launch(m_thread, [this](std::stop_token stop) { Wait(stop); }))
    {
        m_hooks.showMessage(kExitWaitFailed);
        return false;
    }
    m_waiting = true;
    m_hooks.showWaitPanel(true);
    return false;
}

void ExitGuard::Wait(std::stop_token stop)
{
    if (m_stopOnExit)
        *m_stopOnExit = RunState::StopRequested;
    while (m_hooks.isBusy())
    {
        if (!m_sleeper.SleepFor(kExitPollMs, stop))
            return;
    }
    if (!m_sleeper.SleepFor(kExitSettleMs, stop))
        return;
    m_ui.Call(
        [this]
        {
            m_waiting = false;
            m_hooks.showWaitPanel(false);
            OnExitRequest();
        },
        stop);
}

} // namespace tavrin::runner
