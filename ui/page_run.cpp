// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/page_run.h"

#include "ui/gui_thread.h"
#include "ui/message_box.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/textctrl.h>

namespace tavrin::ui
{

namespace
{

// Ties a page's controls to a background run and its clock. OnStartStop hands m_run a wrapped
// body, which reports through a sink built on m_ui with this object as its target; the methods
// below turn such reports into control changes. Controls may be missing, so each is tested before
// use.
wxString FromUtf8(std::string_view text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

} // namespace

PageRun::PageRun(wxWindow* page, runner::RunStateWord& state, Controls controls,
                 runner::Sleeper& sleeper, runner::ThreadLauncher& launcher)
    : m_page(page), m_state(state), m_controls(std::move(controls)), m_ui(GuiThread()),
      m_clock(
          m_ui,
          [this](const std::string& text)
          {
              if (m_controls.actionsTime)
                  m_controls.actionsTime->ChangeValue(text);
          },
          sleeper, launcher),
      m_run(state, *this, launcher)
{
    if (m_controls.actionsTime)
        m_controls.actionsTime->ChangeValue(runner::kClockZero);
}

PageRun::~PageRun()
{
    runner::RunState running = runner::RunState::Running;
    // Only a running state turns into a stop request; any other state is left as it is.
    m_state.compare_exchange_strong(running, runner::RunState::StopRequested);
    m_ui.Close();
    m_clock.Stop();
    // Joined before any member is destroyed, because the wrapped body uses this object and m_ui.
    m_run.JoinAll();
}

runner::ClickOutcome PageRun::OnStartStop(Body body, const std::function<bool()>& prepare)
{
    return m_run.OnStartStop(
        [this, body = std::move(body)](std::stop_token stop)
        {
            // The sink lives only as long as the body's call, so the body must not keep a
            // reference to it.
            runner::UiThreadSink sink(m_ui, *this, stop);
            body(sink, stop);
        },
        prepare);
}

void PageRun::EnableControls(bool enable)
{
    if (m_controls.enableControls)
        m_controls.enableControls(enable);
}

void PageRun::SetButton(std::string_view caption, bool enable)
{
    if (!m_controls.startStop)
        return;
    m_controls.startStop->SetLabel(FromUtf8(caption));
    m_controls.startStop->Enable(enable);
}

void PageRun::RunRequested()
{
    EnableControls(false);
}

void PageRun::RunStarted()
{
    SetButton(kCaptionStop, true);
}

void PageRun::PhaseStarted(runner::RunPhase, std::uint64_t totalBytes)
{
    if (m_controls.progress)
    {
        // The gauge counts in int, so a larger total is capped: 3,000,000,000 bytes give a range
        // of 2,147,483,647.
        m_controls.progress->SetRange(
            static_cast<int>(std::min<std::uint64_t>(totalBytes, INT32_MAX)));
        m_controls.progress->SetValue(0);
    }
}

void PageRun::Progress(std::uint64_t bytesDone)
{
    if (m_controls.progress)
    {
        // Held to the range the gauge really has, so with a capped total the bar stays full once
        // the count passes the cap.
        const auto range = static_cast<std::uint64_t>(m_controls.progress->GetRange());
        m_controls.progress->SetValue(static_cast<int>(std::min(bytesDone, range)));
    }
}

void PageRun::Message(std::string_view text)
{
    if (m_controls.currentAction)
        m_controls.currentAction->ChangeValue(FromUtf8(text));
}

void PageRun::StopRequested()
{
    if (m_controls.startStop)
        m_controls.startStop->Enable(false);
}

void PageRun::RunFinished(runner::RunResult result)
{
    if (m_controls.startStop)
        m_controls.startStop->SetLabel(FromUtf8(m_controls.idleCaption));
    // Only success empties the bar; after other results it stays where the run ended.
    if (result == runner::RunResult::Success && m_controls.progress)
        m_controls.progress->SetValue(0);
    // After NoDevice the controls are enabled again only if the page asked for that; after every
    // other result they always are.
    if (result != runner::RunResult::NoDevice || m_controls.enableAfterNoDevice)
        EnableControls(true);
}

bool PageRun::StartClock()
{
    return m_clock.Start();
}

void PageRun::StopClock(bool reset)
{
    m_clock.Stop();
    // Without reset the last time stays on show.
    if (reset && m_controls.actionsTime)
        m_controls.actionsTime->ChangeValue(runner::kClockZero);
}

bool PageRun::AskYesNo(std::string_view question)
{
    // The qualifier is needed: inside the class the bare name finds this method, not the free
    // function.
    return ui::AskYesNo(m_page, FromUtf8(question));
}

} // namespace tavrin::ui
