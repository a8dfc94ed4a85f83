// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/action_clock.h"
#include "runner_fakes.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tavrin::runner;
using namespace tavrin::runner::testing;
using namespace std::chrono_literals;

// Checks a seconds counter on its own and then the clock that shows it, with the test handing out
// the seconds in place of real time. A released sleep lets the clock count one second, and the new
// text reaches the show callback through a UiCaller on the fake UI thread. The tests hold one of
// the threads at a chosen point to pin down what Stop does in the middle of a sleep or of a text
// being shown. Recorded texts are shared between threads, so they are written and read under a
// lock.
TEST(ClockCount, TextAfterTicks)
{
    struct Case
    {
        long ticks;
        const char* text;
    };
    const Case cases[] = {
        {0, "00:00:00"},
        {1, "00:00:01"},
        {59, "00:00:59"},
        {60, "00:01:00"},
        {3599, "00:59:59"},
        {3600, "01:00:00"},
        {2 * 3600 + 17 * 60 + 5, "02:17:05"},
        {99L * 3600 + 3599, "99:59:59"},
        {100L * 3600, "100:00:00"}, // three-digit hours
        {255L * 3600 + 3599, "255:59:59"},
        {256L * 3600, "00:00:00"}, // the 8-bit hour counter wraps
        {256L * 3600 + 61, "00:01:01"},
    };
    for (const auto& c : cases)
    {
        ClockCount count;
        // The count is reached tick by tick, so every carry on the way is passed; the last row
        // makes 921661 ticks, 256 hours and 61 seconds, of which only the 61 remain.
        for (long i = 0; i < c.ticks; ++i)
            count.Tick();
        EXPECT_EQ(count.Text(), c.text) << c.ticks << " ticks";
    }
}

namespace
{

struct ClockRig
{
    FakeUiThread ui;
    UiCaller caller{ui};
    FakeSleeper sleeper;
    mutable std::mutex mutex;
    std::vector<std::string> texts;
    bool offUiThread = false;
    // Declared last, so it is destroyed before the texts, the lock, the sleeper and the UI thread
    // that it works with.
    ActionClock clock{caller,
                      [this](const std::string& text)
                      {
                          std::lock_guard lock(mutex);
                          texts.push_back(text);
                          offUiThread |= !ui.IsCurrent();
                      },
                      sleeper};

    std::vector<std::string> Texts() const
    {
        std::lock_guard lock(mutex);
        return texts;
    }
    bool WaitForTexts(std::size_t n)
    {
        // Each poll takes the lock through Texts; a text that never comes gives false after
        // WaitUntil's default 5000 ms.
        return WaitUntil([&] { return Texts().size() >= n; });
    }
};

} // namespace

TEST(ActionClock, ShowsEachCountedSecondOnTheUiThreadInOrder)
{
    ClockRig rig;
    ASSERT_TRUE(rig.clock.Start());
    EXPECT_TRUE(rig.clock.IsRunning());
    // Three permits end three sleeps; the next sleep blocks until Stop interrupts it, so there is
    // no fourth text.
    rig.sleeper.Release(3);
    ASSERT_TRUE(rig.WaitForTexts(3));
    rig.clock.Stop();

    EXPECT_EQ(rig.Texts(), (std::vector<std::string>{"00:00:01", "00:00:02", "00:00:03"}));
    EXPECT_FALSE(rig.offUiThread);
    for (auto d : rig.sleeper.Durations())
        EXPECT_EQ(d, 1000ms);
    EXPECT_FALSE(rig.clock.IsRunning());
}

TEST(ActionClock, StopEndsTheSleepAtOnceAndNothingFollows)
{
    ClockRig rig;
    ASSERT_TRUE(rig.clock.Start());
    // Stop must meet the clock inside its sleep, not before the thread has got there.
    ASSERT_TRUE(rig.sleeper.WaitForSleeps(1));
    rig.clock.Stop(); // would hang here if the sleep were not interrupted
    // A clock thread that outlived Stop would use these permits and leave texts to be found.
    rig.sleeper.Release(5);
    rig.ui.RunSync([] {}); // let anything still queued run
    EXPECT_TRUE(rig.Texts().empty());
}

TEST(ActionClock, StopOnTheUiThreadDropsATickAlreadyQueued)
{
    ClockRig rig;
    ASSERT_TRUE(rig.clock.Start());
    ASSERT_TRUE(rig.sleeper.WaitForSleeps(1));
    const auto postsBefore = rig.ui.PostCount();
    std::vector<std::string> seenAtStop;
    // The UI thread is busy in this task while the clock's tick gets queued behind it; the task
    // then stops the clock, as a page's StopClock on the window thread does.
    rig.ui.RunSync(
        [&]
        {
            rig.sleeper.Release(1);
            ASSERT_TRUE(WaitUntil([&] { return rig.ui.PostCount() > postsBefore; }));
            rig.clock.Stop();
            // Copied in the same UI task as Stop, so no tick can run between the two.
            seenAtStop = rig.Texts();
        });
    rig.ui.RunSync([] {}); // the dropped tick has passed through the queue by now
    EXPECT_TRUE(seenAtStop.empty());
    EXPECT_TRUE(rig.Texts().empty());
}

TEST(ActionClock, StopOnAnotherThreadWaitsForATextBeingShown)
{
    FakeUiThread ui;
    UiCaller caller(ui);
    FakeSleeper sleeper;
    std::atomic<bool> inShow{false};
    std::atomic<bool> letShowEnd{false};
    std::atomic<bool> showEnded{false};
    ActionClock clock(
        caller,
        [&](const std::string&)
        {
            inShow = true;
            // Keeps the UI thread inside the callback until the test has looked at the stopper
            // thread.
            WaitUntil([&] { return letShowEnd.load(); });
            showEnded = true;
        },
        sleeper);
    ASSERT_TRUE(clock.Start());
    sleeper.Release(1);
    ASSERT_TRUE(WaitUntil([&] { return inShow.load(); }));

    std::atomic<bool> stopReturned{false};
    bool endedBeforeStopReturned = false;
    std::thread stopper(
        [&]
        {
            clock.Stop();
            // Read right after Stop returns; the plain bool needs no lock because the test reads
            // it only after join.
            endedBeforeStopReturned = showEnded.load();
            stopReturned = true;
        });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(stopReturned.load());
    letShowEnd = true;
    stopper.join();
    EXPECT_TRUE(endedBeforeStopReturned);
}

TEST(ActionClock, RestartCountsFromZeroAndAFailedStartLeavesItStopped)
{
    ClockRig rig;
    ASSERT_TRUE(rig.clock.Start());
    rig.sleeper.Release(2);
    ASSERT_TRUE(rig.WaitForTexts(2));
    // Started again without a Stop: the texts go 1, 2 and then 1, not 3.
    ASSERT_TRUE(rig.clock.Start());
    rig.sleeper.Release(1);
    ASSERT_TRUE(rig.WaitForTexts(3));
    rig.clock.Stop();
    EXPECT_EQ(rig.Texts().back(), "00:00:01");

    FailingLauncher refuse;
    ActionClock failing(
        rig.caller, [](const std::string&) {}, rig.sleeper, refuse);
    EXPECT_FALSE(failing.Start());
    EXPECT_FALSE(failing.IsRunning());
    failing.Stop(); // harmless
}
