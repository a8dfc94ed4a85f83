// SPDX-License-Identifier: GPL-3.0-or-later
// The run controls of a page with long operations, wired to the background-operation core:
// "Current action" (1013), the progress bar (1011), the start/stop button (1021 or 1055) and
// "Actions time" (1023). It is the page's ProgressSink on the window thread, owns the page's
// window-thread caller, action clock and start/stop protocol, and tears them down safely.
//
// What a run's events show:
//   RunRequested   the page's controls disabled (the start/stop button among them)
//   RunStarted     the button reads kCaptionStop and is enabled: the only enabled control
//   PhaseStarted   the progress bar's range is the phase's bytes, its position 0
//   Progress       the bar's position
//   Message        "Current action"
//   StopRequested  the button disabled until the run ends
//   RunFinished    the button reads its idle caption again; after a complete run the bar goes
//                  back to 0; the controls are enabled, except after NoDevice when the page
//                  asked to keep them disabled (its Refresh enables them once it finds the
//                  device)
//
//   PageRun m_run{this, m_nRunState, {m_action, m_progress, m_write, m_time,
//                                     [this](bool on) { EnableControls(on); }, "Write"}};
//   void OnWrite(wxCommandEvent&)
//   {
//       m_run.OnStartStop([this](tavrin::runner::ProgressSink& sink, std::stop_token stop)
//                         { WriteRun(sink, m_nRunState); },       // the core operation
//                         [this] { return CollectRomItems(); });  // optional, may refuse
//   }
//
// The body runs on the worker; the sink it gets carries every call out on the window thread
// while the worker waits. Message boxes go through tavrin::ui::MessageBox.
#pragma once

#include "runner/action_clock.h"
#include "runner/progress_sink.h"
#include "runner/run_controller.h"
#include "runner/ui_caller.h"

#include <functional>
#include <stop_token>
#include <string>

class wxButton;
class wxGauge;
class wxTextCtrl;
class wxWindow;

namespace tavrin::ui
{

inline constexpr const char* kCaptionStop = "Stop";

class PageRun final : public runner::ProgressSink
{
public:
    struct Controls
    {
        wxTextCtrl* currentAction = nullptr;      // 1013; may be null
        wxGauge* progress = nullptr;              // 1011; may be null
        wxButton* startStop = nullptr;            // 1021 / 1055
        wxTextCtrl* actionsTime = nullptr;        // 1023
        std::function<void(bool)> enableControls; // the page's EnableControls
        std::string idleCaption;                  // the button while no run goes on
        bool enableAfterNoDevice = true;          // false: NoDevice leaves the controls off
    };

    // Puts "00:00:00" into Actions time, as a page does when its window is created.
    PageRun(wxWindow* page, runner::RunStateWord& state, Controls controls,
            runner::Sleeper& sleeper = runner::SystemSleeper(),
            runner::ThreadLauncher& launcher = runner::SystemThreads());
    // A run still going is asked to stop, its window-thread calls are dropped, and the clock
    // and the worker are ended before the controls go away.
    ~PageRun() override;
    PageRun(const PageRun&) = delete;
    PageRun& operator=(const PageRun&) = delete;

    using Body = std::function<void(runner::ProgressSink& sink, std::stop_token stop)>;
    // The click on the start/stop button (see runner/run_controller.h).
    runner::ClickOutcome OnStartStop(Body body, const std::function<bool()>& prepare = {});

    runner::UiCaller& Caller() { return m_ui; }

    // The sink on the window thread.
    void RunRequested() override;
    void RunStarted() override;
    void PhaseStarted(runner::RunPhase phase, std::uint64_t totalBytes) override;
    void Progress(std::uint64_t bytesDone) override;
    void Message(std::string_view text) override;
    void StopRequested() override;
    void RunFinished(runner::RunResult result) override;
    bool StartClock() override;
    void StopClock(bool reset) override;
    bool AskYesNo(std::string_view question) override;

private:
    void EnableControls(bool enable);
    void SetButton(std::string_view caption, bool enable);

    wxWindow* m_page;
    runner::RunStateWord& m_state;
    Controls m_controls;
    runner::UiCaller m_ui;
    runner::ActionClock m_clock;
    runner::RunController m_run;
};

} // namespace tavrin::ui
