// SPDX-License-Identifier: GPL-3.0-or-later
// Worker calls carried out by the real wx event loop.
#include "gui_test.h"
#include "ui/gui_thread.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include <wx/thread.h>

using namespace tavrin;
using namespace tavrin::ui::testing;

TEST(WxUiThread, WorkerCallsRunOnTheMainThreadInCallOrder)
{
    runner::UiCaller caller(ui::GuiThread());
    std::vector<int> seen;
    std::atomic<bool> offMain{false};
    std::atomic<bool> done{false};
    std::thread worker(
        [&]
        {
            for (int i = 0; i < 50; ++i)
            {
                caller.Call(
                    [&, i]
                    {
                        offMain = offMain || !wxThread::IsMain();
                        seen.push_back(i);
                    });
            }
            done = true;
        });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    worker.join();
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_FALSE(offMain.load());
}

TEST(WxUiThread, ClosingTheCallerReleasesAWorkerTheLoopNeverServed)
{
    runner::UiCaller caller(ui::GuiThread());
    std::atomic<bool> ran{false};
    // No event loop runs while the worker waits: the window thread is busy (here: in the test).
    auto result = std::async(std::launch::async, [&] { return caller.Call([&] { ran = true; }); });
    EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
    caller.Close();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    PumpEvents(); // the queued call comes through the loop now and must be dropped
    EXPECT_FALSE(ran.load());
}
