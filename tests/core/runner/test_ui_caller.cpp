// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/recording_sink.h"
#include "runner/ui_caller.h"
#include "runner_fakes.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace tavrin::runner;
using namespace tavrin::runner::testing;

// Checks how work gets from worker threads to the UI thread and back, and how it is refused once
// the caller is closed. A call from a worker is queued, run on the UI thread and waited for, while
// a call made on the UI thread runs directly. Close or a stop token ends the wait with false, and
// the queued function is then dropped. The last test puts a sink on top of the caller and checks
// that reports and answers pass through, until Close cuts them off.
TEST(UiCaller, CallsFromWorkersRunOnTheUiThreadCompleteAndInOrder)
{
    FakeUiThread ui;
    UiCaller caller(ui);
    std::vector<int> seen; // touched on the UI thread only
    std::atomic<bool> offUi{false};
    constexpr int kPerWorker = 200;

    // With 200 calls each, the workers give 0 to 199 and 1000 to 1199; the ranges do not meet, so
    // a value tells which worker sent it.
    auto worker = [&](int base)
    {
        for (int i = 0; i < kPerWorker; ++i)
        {
            // Would still be -1 if Call returned before the function had run.
            int value = -1;
            EXPECT_TRUE(caller.Call(
                [&]
                {
                    offUi = offUi || !ui.IsCurrent();
                    seen.push_back(base + i);
                    value = base + i;
                }));
            // The call has completed when Call returns.
            EXPECT_EQ(value, base + i);
        }
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1000);
    a.join();
    b.join();

    std::vector<int> fromA, fromB;
    // Reading seen in a UI task keeps it on the one thread that touches it, so it needs no lock.
    ui.RunSync(
        [&]
        {
            // The two workers may interleave in any way; only the order within each one is fixed,
            // so they are split before the check.
            for (int v : seen)
                (v < 1000 ? fromA : fromB).push_back(v);
        });
    ASSERT_EQ(fromA.size(), std::size_t{kPerWorker});
    ASSERT_EQ(fromB.size(), std::size_t{kPerWorker});
    for (int i = 0; i < kPerWorker; ++i)
    {
        EXPECT_EQ(fromA[i], i);
        EXPECT_EQ(fromB[i], 1000 + i);
    }
    EXPECT_FALSE(offUi.load());
}

TEST(UiCaller, OnTheUiThreadACallRunsAtOnce)
{
    FakeUiThread ui;
    UiCaller caller(ui);
    ui.RunSync(
        [&]
        {
            const auto posts = ui.PostCount();
            bool ran = false;
            EXPECT_TRUE(caller.Call([&] { ran = true; }));
            EXPECT_TRUE(ran);
            // An unchanged count shows that nothing was queued; waiting here for a queued call
            // would block the very thread that has to run it.
            EXPECT_EQ(ui.PostCount(), posts);
        });
}

// A worker is waiting for the UI thread while the UI thread is busy; then the wait ends by
// teardown (Close) or by the worker's own give-up token. The call must never run afterwards.
TEST(UiCaller, AQueuedCallGivesUpOnCloseOrStopAndNeverRuns)
{
    for (const bool byClose : {true, false})
    {
        SCOPED_TRACE(byClose ? "Close" : "give-up token");
        FakeUiThread ui;
        UiCaller caller(ui);
        std::stop_source giveUp;
        std::atomic<bool> ran{false};
        // Declared after the caller, the token source and ran, so its destructor, which waits for
        // the async task, runs while they still exist.
        std::future<bool> result;

        ui.RunSync(
            [&]
            {
                // Counted inside the task, so a higher count comes from the worker's call and not
                // from RunSync.
                const auto posts = ui.PostCount();
                result =
                    std::async(std::launch::async, [&]
                               { return caller.Call([&] { ran = true; }, giveUp.get_token()); });
                ASSERT_TRUE(WaitUntil([&] { return ui.PostCount() > posts; }));
                if (byClose)
                    caller.Close();
                else
                    giveUp.request_stop();
                // The UI thread is still busy in this task, so the worker can only be ready if its
                // call gave up without being run.
                EXPECT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            });
        EXPECT_FALSE(result.get());
        ui.RunSync([] {}); // the dropped call has passed through the queue
        EXPECT_FALSE(ran.load());
    }
}

TEST(UiCaller, AfterCloseEveryCallIsRefused)
{
    FakeUiThread ui;
    UiCaller caller(ui);
    ui.RunSync([&] { caller.Close(); });
    bool ran = false;
    EXPECT_FALSE(caller.Call([&] { ran = true; }));
    // On the UI thread a call would otherwise run at once; Close refuses that path too.
    ui.RunSync([&] { EXPECT_FALSE(caller.Call([&] { ran = true; })); });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(caller.IsClosed());
}

TEST(UiThreadSink, ForwardsEveryCallOnTheUiThreadWithItsAnswers)
{
    FakeUiThread ui;
    UiCaller caller(ui);
    RecordingSink controls;
    controls.ScriptAnswers({true, false});
    // The refusal has to come back through the sink as the result of StartClock.
    controls.SetClockStarts(false);
    UiThreadSink sink(caller, controls);

    sink.RunRequested();
    sink.Message("Erase device content...");
    sink.PhaseStarted(RunPhase::Erase, 8192);
    sink.Progress(4096);
    sink.RunStarted();
    sink.StopRequested();
    sink.RunFinished(RunResult::Stopped);
    EXPECT_FALSE(sink.StartClock());
    sink.StopClock(true);
    EXPECT_TRUE(sink.AskYesNo("first?"));
    EXPECT_FALSE(sink.AskYesNo("second?"));

    EXPECT_EQ(controls.Lines(),
              (std::vector<std::string>{"requested", "action:Erase device content...",
                                        "phase:erase:8192", "progress:4096", "started",
                                        "stop-requested", "finished:stopped", "clock:start-failed",
                                        "clock:stop-reset", "ask:first?", "ask:second?"}));

    // Torn down: questions answer No, the clock does not start, nothing reaches the controls.
    ui.RunSync([&] { caller.Close(); });
    controls.Clear();
    controls.ScriptAnswers({}, true);
    // The controls would now start the clock, so the false below comes from the closed caller.
    controls.SetClockStarts(true);
    EXPECT_FALSE(sink.AskYesNo("third?"));
    EXPECT_FALSE(sink.StartClock());
    sink.Message("late");
    sink.RunFinished(RunResult::Success);
    EXPECT_TRUE(controls.Lines().empty());
}
