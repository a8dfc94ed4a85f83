// SPDX-License-Identifier: GPL-3.0-or-later
// A page's run controls with real wx controls and a worker, the clock's seconds handed out by
// the test.
#include "gui_test.h"
#include "runner_fakes.h"
#include "ui/page_run.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

using namespace tavrin;
using namespace tavrin::ui;
using namespace tavrin::ui::testing;
using runner::ClickOutcome;
using runner::RunState;

namespace
{

// Runs a PageRun against a small frame of real controls, with each test supplying the body that
// the worker carries out. The body reports through a ProgressSink, and the reports reach the
// controls by way of the wx loop, so tests pump events before they look. Worker and test share the
// state word, which the body sets back to Idle before RunFinished, and atomic flags that hold the
// body at a chosen point. The recorded enable calls tell when a run has ended.
struct RunPage
{
    explicit RunPage(const char* idleCaption = "Write", bool enableAfterNoDevice = true)
    {
        frame = new wxFrame(nullptr, wxID_ANY, "page-run-probe");
        action = new wxTextCtrl(frame, 1013, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
        progress = new wxGauge(frame, 1011, 100);
        button = new wxButton(frame, 1021, idleCaption);
        time = new wxTextCtrl(frame, 1023, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        for (wxWindow* w : std::initializer_list<wxWindow*>{action, progress, button, time})
            sizer->Add(w, 0, wxEXPAND);
        frame->SetSizerAndFit(sizer);
        frame->Show();
        // Built last, because it takes the finished controls, the frame, the state word and the
        // sleeper.
        run = std::make_unique<PageRun>(frame, state,
                                        PageRun::Controls{action, progress, button, time,
                                                          [this](bool on)
                                                          {
                                                              // Noted before it is applied, so a test can check
                                                              // the order of the calls as well as the button's
                                                              // final state. The lambda holds this, so a RunPage
                                                              // must stay where it was built.
                                                              enableCalls.push_back(on);
                                                              button->Enable(on);
                                                          },
                                                          idleCaption, enableAfterNoDevice},
                                        sleeper);
    }
    ~RunPage()
    {
        // The run goes first, while the controls and the state its worker may use still exist.
        // Destroying a shown frame is put off until the event loop is idle, so events are pumped
        // to let wx delete it before the next test.
        run.reset();
        frame->Destroy();
        PumpEvents();
    }

    // Hands out the clock's seconds when a test releases them, so no test waits for real ones.
    runner::testing::FakeSleeper sleeper;
    runner::RunStateWord state{RunState::Idle};
    // One entry for each call of the enable callback: false when a run starts, true when it ends
    // and the page may be used again.
    std::vector<bool> enableCalls;
    // The frame owns the four controls below and deletes them with itself, so these are plain
    // pointers.
    wxFrame* frame;
    wxTextCtrl* action;
    wxGauge* progress;
    wxButton* button;
    wxTextCtrl* time;
    std::unique_ptr<PageRun> run;
};

} // namespace

TEST(PageRun, AWorkersReportsReachTheControlsAndTheClockTicksIntoActionsTime)
{
    RunPage page;
    // The field was created empty, so this text shows that building the PageRun already set it.
    EXPECT_EQ(page.time->GetValue(), "00:00:00");
    std::atomic<bool> finish{false};
    ASSERT_EQ(page.run->OnStartStop(
                  [&](runner::ProgressSink& sink, std::stop_token)
                  {
                      // A range of 200 differs from the 100 the gauge was created with, so the
                      // check further down shows that the phase set it.
                      sink.PhaseStarted(runner::RunPhase::Erase, 200);
                      sink.Message("Erase device content...");
                      sink.Progress(50);
                      ASSERT_TRUE(sink.StartClock());
                      sink.RunStarted();
                      // Keeps the run open while the test looks at the controls and hands out
                      // seconds; without it the run could end before the checks.
                      runner::testing::WaitUntil([&] { return finish.load(); });
                      sink.StopClock(false);
                      // The body itself gives the state back, and does so before RunFinished, so
                      // the run is already Idle when the page learns of its end.
                      page.state = RunState::Idle;
                      sink.Message("Write complite.");
                      sink.RunFinished(runner::RunResult::Success);
                  }),
              ClickOutcome::Started);
    // Both conditions matter: the button is disabled at the start and can be used again only once
    // the run is under way. The reports sent before RunStarted have then arrived too, so the
    // checks below need no waits of their own.
    ASSERT_TRUE(
        WaitFor([&] { return page.button->GetLabel() == "Stop" && page.button->IsEnabled(); }));
    EXPECT_EQ(page.action->GetValue(), "Erase device content...");
    EXPECT_EQ(page.progress->GetRange(), 200);
    EXPECT_EQ(page.progress->GetValue(), 50);
    EXPECT_TRUE(page.button->IsEnabled());

    // Three released seconds make three ticks, which take the field from 00:00:00 to 00:00:03.
    page.sleeper.Release(3);
    EXPECT_TRUE(WaitFor([&] { return page.time->GetValue() == "00:00:03"; }));

    finish = true;
    // The first call is the false from the start, so a second one means the end of the run has
    // been handled. The last message was sent before RunFinished and is in its field by then.
    ASSERT_TRUE(WaitFor([&] { return page.enableCalls.size() == 2; }));
    EXPECT_EQ(page.action->GetValue(), "Write complite.");
    EXPECT_EQ(page.time->GetValue(), "00:00:03") << "a complete run keeps its time";
    EXPECT_EQ(page.button->GetLabel(), "Write");
    EXPECT_EQ(page.progress->GetValue(), 0) << "a complete run puts the bar back to 0";
    // Just two entries: making the button usable as Stop during the run did not go through the
    // page's callback.
    EXPECT_EQ(page.enableCalls, (std::vector<bool>{false, true}));
    EXPECT_EQ(page.state.load(), RunState::Idle);
}

TEST(PageRun, StopAsksFirstAndYesDisablesTheButtonUntilTheRunEnds)
{
    RunPage page;
    std::atomic<bool> sawStop{false};
    std::atomic<bool> letEnd{false};
    // The body has two gates: it waits for the stop request, then for letEnd. Between them the run
    // is asked to stop but not over, which is the stage the button is checked in.
    page.run->OnStartStop(
        [&](runner::ProgressSink& sink, std::stop_token)
        {
            sink.RunStarted();
            // The request is read from the shared state word; the stop token is left unused here.
            runner::testing::WaitUntil([&] { return runner::IsStopRequested(page.state); });
            sawStop = true;
            runner::testing::WaitUntil([&] { return letEnd.load(); });
            sink.StopClock(true);
            page.state = RunState::Idle;
            sink.Message("Write stopped.");
            sink.RunFinished(runner::RunResult::Stopped);
        });
    ASSERT_TRUE(
        WaitFor([&] { return page.button->GetLabel() == "Stop" && page.button->IsEnabled(); }));
    // Bound only after the first start, so each click goes through the button as a user's would.
    // The body passed here runs only if a click starts another run, and then it fails the test.
    page.button->Bind(wxEVT_BUTTON,
                      [&](wxCommandEvent&)
                      {
                          page.run->OnStartStop([](runner::ProgressSink&, std::stop_token)
                                                { ADD_FAILURE() << "a second worker"; });
                      });

    // The first click is answered No and must leave the run going; the second is answered Yes and
    // must stop it.
    ScriptedMessageBoxes boxes({wxNO, wxYES});
    Click(page.button);
    ASSERT_TRUE(WaitFor([&] { return boxes.Texts().size() == 1; }));
    EXPECT_EQ(boxes.Texts()[0], "STOP Current process, Are you sure?");
    EXPECT_TRUE(page.button->IsEnabled());
    EXPECT_EQ(page.state.load(), RunState::Running);

    Click(page.button);
    // Waits for the worker to see the request, which shows that the Yes went all the way through
    // the state word.
    ASSERT_TRUE(WaitFor([&] { return sawStop.load(); }));
    EXPECT_FALSE(page.button->IsEnabled()) << "the button must stay disabled until the run ends";
    Click(page.button); // disabled: no question, no second worker
    // Released only now, so the run cannot end and enable the button before the checks above.
    letEnd = true;
    ASSERT_TRUE(WaitFor([&] { return page.enableCalls.size() == 2; }));
    EXPECT_EQ(page.action->GetValue(), "Write stopped.");
    // Still two texts after three clicks, so the click on the disabled button asked nothing.
    EXPECT_EQ(boxes.Texts().size(), 2u);
    // This body never starts the clock, so the time is still the one the page began with.
    EXPECT_EQ(page.time->GetValue(), "00:00:00");
    EXPECT_EQ(page.state.load(), RunState::Idle);
    EXPECT_TRUE(page.button->IsEnabled());
}

// The page goes away while its worker waits for the window thread: nothing hangs and the late
// update never reaches the controls.
TEST(PageRun, TeardownDuringARunReleasesTheWorkerAndDropsItsUpdates)
{
    RunPage page;
    std::atomic<bool> inBody{false};
    std::atomic<bool> sawStop{false};
    page.run->OnStartStop(
        [&](runner::ProgressSink& sink, std::stop_token)
        {
            inBody = true;
            runner::testing::WaitUntil([&] { return runner::IsStopRequested(page.state); });
            sawStop = true;
            sink.Message("too late");
            page.state = RunState::Idle;
        });
    ASSERT_TRUE(runner::testing::WaitUntil([&] { return inBody.load(); }));
    page.run.reset(); // the window thread does not run its loop meanwhile
    EXPECT_TRUE(sawStop.load());
    PumpEvents();
    EXPECT_EQ(page.action->GetValue(), "");
}

// How a run's end shows, page by page: the idle caption back, the bar back to 0 only after a
// complete run, the controls enabled except when a page keeps them off without a device.
TEST(PageRun, TheEndOfARunFollowsItsResultAndThePagesRule)
{
    using runner::RunResult;
    struct Case
    {
        RunResult result;
        const char* idleCaption;
        bool enableAfterNoDevice;
        int gauge;         // the bar afterwards (the run left it at 40 of 100)
        bool enabledAgain; // the page's EnableControls(true) called
    } cases[] = {
        {RunResult::Success, "Write", true, 0, true},
        {RunResult::Failed, "Write", true, 40, true},
        {RunResult::Stopped, "Process", false, 40, true},
        {RunResult::Failed, "Process", false, 40, true},
        {RunResult::NoDevice, "Write", true, 40, true},
        {RunResult::NoDevice, "Process", false, 40, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.idleCaption) + " " + std::to_string(static_cast<int>(c.result)));
        RunPage page(c.idleCaption, c.enableAfterNoDevice);
        std::atomic<bool> ended{false};
        page.run->OnStartStop(
            [&](runner::ProgressSink& sink, std::stop_token)
            {
                sink.PhaseStarted(runner::RunPhase::SaveRamRead, 100);
                sink.Progress(40);
                if (c.result != RunResult::NoDevice)
                    sink.RunStarted();
                page.state = RunState::Idle;
                sink.RunFinished(c.result);
                ended = true;
            });
        ASSERT_TRUE(WaitFor([&] { return ended.load(); }));
        PumpEvents();
        EXPECT_EQ(page.button->GetLabel(), c.idleCaption);
        EXPECT_EQ(page.progress->GetValue(), c.gauge);
        const std::vector<bool> expected =
            c.enabledAgain ? std::vector<bool>{false, true} : std::vector<bool>{false};
        EXPECT_EQ(page.enableCalls, expected);
    }
}
