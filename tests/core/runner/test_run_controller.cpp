// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/recording_sink.h"
#include "runner/run_controller.h"
#include "runner_fakes.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace tavrin::runner;
using namespace tavrin::runner::testing;

namespace
{

// Clicks the start/stop button of a RunController without a window: the state word and the
// recording sink stand for the page, and the worker body is a lambda. The state decides what a
// click does: Idle starts a worker, Running asks whether to stop, StopRequested ignores the click.
// Controller, worker and test share that word, so the tests wait on it to learn that a run has
// ended. Each test declares the page before the controller, which therefore never outlives the
// state and sink it refers to.
struct Page
{
    RunStateWord state{RunState::Idle};
    RecordingSink sink;
};

} // namespace

TEST(RunController, IdleClickDisablesControlsAndRunsTheWorkerUntilIdle)
{
    Page page;
    RunController run(page.state, page.sink);
    // Starts as Idle, so Running at the end proves both that the body ran and that the state was
    // set before it.
    std::atomic<RunState> seenInBody{RunState::Idle};
    std::atomic<bool> onOtherThread{false};
    const auto clickThread = std::this_thread::get_id();

    const auto outcome = run.OnStartStop(
        [&](std::stop_token)
        {
            seenInBody = page.state.load();
            onOtherThread = std::this_thread::get_id() != clickThread;
            page.state = RunState::Idle; // the body's own end of run
        });
    EXPECT_EQ(outcome, ClickOutcome::Started);
    ASSERT_TRUE(WaitUntil([&] { return page.state.load() == RunState::Idle; }));
    // Joining completes the worker before its recorded values are checked.
    run.JoinAll();
    EXPECT_EQ(seenInBody.load(), RunState::Running);
    EXPECT_TRUE(onOtherThread.load());
    // A normal start reports just the request; this body reports nothing to the sink itself.
    EXPECT_EQ(page.sink.Lines(), std::vector<std::string>{"requested"});
}

TEST(RunController, StopClickAsksAndOnlyYesRequestsTheStop)
{
    Page page;
    RunController run(page.state, page.sink);
    std::atomic<bool> release{false};
    ASSERT_EQ(run.OnStartStop(
                  [&](std::stop_token)
                  {
                      WaitUntil([&] { return release.load(); });
                      page.state = RunState::Idle;
                  }),
              ClickOutcome::Started);
    // The start wait returned while the worker still runs.
    EXPECT_EQ(page.state.load(), RunState::Running);
    // Drops the line of the start click, so the next check sees what the stop click adds.
    page.sink.Clear();

    // One answer for each question in turn: the first stop click is declined, the second
    // confirmed.
    page.sink.ScriptAnswers({false, true});
    EXPECT_EQ(run.OnStartStop([](std::stop_token) { ADD_FAILURE() << "second worker"; }),
              ClickOutcome::StopDeclined);
    EXPECT_EQ(page.state.load(), RunState::Running);
    EXPECT_EQ(page.sink.Lines(), std::vector<std::string>{"ask:" + std::string(kStopQuestion)});

    EXPECT_EQ(run.OnStartStop([](std::stop_token) { ADD_FAILURE() << "second worker"; }),
              ClickOutcome::StopAsked);
    EXPECT_EQ(page.state.load(), RunState::StopRequested);
    EXPECT_EQ(page.sink.Lines().back(), "stop-requested");

    page.sink.Clear();
    // A stop is already under way, so this click neither asks nor reports.
    EXPECT_EQ(run.OnStartStop([](std::stop_token) { ADD_FAILURE() << "second worker"; }),
              ClickOutcome::Ignored);
    EXPECT_TRUE(page.sink.Lines().empty());

    release = true;
    // The body reads release by reference and sets Idle after its last read, so this wait keeps
    // release alive long enough; it is destroyed before the controller.
    ASSERT_TRUE(WaitUntil([&] { return page.state.load() == RunState::Idle; }));
}

TEST(RunController, RefusedOrUnstartableRunsLeaveThePageIdleAndUsable)
{
    {
        SCOPED_TRACE("prepare refuses");
        Page page;
        RunController run(page.state, page.sink);
        // The second lambda is the prepare step. Its message lands between "requested" and
        // "finished:failed", so it runs after the request is reported and before any worker
        // starts.
        EXPECT_EQ(run.OnStartStop([](std::stop_token) { ADD_FAILURE() << "ran"; },
                                  [&]
                                  {
                                      page.sink.Message("Nothing to write!");
                                      return false;
                                  }),
                  ClickOutcome::NotPrepared);
        EXPECT_EQ(page.state.load(), RunState::Idle);
        EXPECT_EQ(
            page.sink.Lines(),
            (std::vector<std::string>{"requested", "action:Nothing to write!", "finished:failed"}));
    }
    {
        SCOPED_TRACE("no thread");
        Page page;
        FailingLauncher refuse;
        RunController run(page.state, page.sink, refuse);
        EXPECT_EQ(run.OnStartStop([](std::stop_token) { ADD_FAILURE() << "ran"; }),
                  ClickOutcome::StartFailed);
        EXPECT_EQ(page.state.load(), RunState::Idle);
        EXPECT_EQ(page.sink.Lines(), (std::vector<std::string>{
                                         "requested", "action:" + std::string(kWorkerStartFailed),
                                         "finished:failed"}));
    }
}

TEST(RunController, AWorkerThatForgetsItsEndStillLeavesIdleAndANewRunCanStart)
{
    Page page;
    RunController run(page.state, page.sink);
    std::atomic<int> runs{0};
    // Never sets the state back, so the Idle seen below is the controller's doing.
    auto body = [&](std::stop_token) { ++runs; };
    for (int i = 0; i < 3; ++i)
    {
        // A click before Idle would count as a stop click and not start the next run.
        ASSERT_TRUE(WaitUntil([&] { return page.state.load() == RunState::Idle; }));
        EXPECT_EQ(run.OnStartStop(body), ClickOutcome::Started);
    }
    ASSERT_TRUE(WaitUntil([&] { return page.state.load() == RunState::Idle; }));
    run.JoinAll();
    EXPECT_EQ(runs.load(), 3);
}

TEST(RunController, JoinAllStopsAWorkerWaitingOnItsToken)
{
    Page page;
    RunController run(page.state, page.sink);
    std::atomic<bool> sawStop{false};
    ASSERT_EQ(run.OnStartStop(
                  [&](std::stop_token stop)
                  {
                      WaitUntil([&] { return stop.stop_requested(); });
                      // Asked again after the wait, because WaitUntil also returns when its time
                      // limit passes; a worker that was never told to stop leaves this false.
                      sawStop = stop.stop_requested();
                  }),
              ClickOutcome::Started);
    // No one released the worker, so JoinAll has to request the stop before it joins.
    run.JoinAll();
    EXPECT_TRUE(sawStop.load());
    EXPECT_EQ(page.state.load(), RunState::Idle);
}
