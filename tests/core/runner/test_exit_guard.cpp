// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/exit_guard.h"
#include "runner_fakes.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

using namespace tavrin::runner;
using namespace tavrin::runner::testing;
using namespace std::chrono_literals;

namespace
{

// The sheet around an ExitGuard; every hook records what it was asked on which thread.
struct Sheet
{
    explicit Sheet(ThreadLauncher& launcher = SystemThreads())
        : guard(
              ExitHooks{
                  .isBusy = [this] { return busy.load(); },
                  .askYesNo =
                      [this](std::string_view q)
                  {
                      Log("ask:" + std::string(q));
                      return answer.load();
                  },
                  .showWaitPanel = [this](bool shown) { Log(shown ? "panel:on" : "panel:off"); },
                  .closeWindow = [this] { Log("close"); },
                  .showMessage = [this](std::string_view m) { Log("message:" + std::string(m)); },
              },
              caller, &constructorState, sleeper, launcher)
    {
    }

    void Log(std::string line)
    {
        std::lock_guard lock(mutex);
        offUiThread = offUiThread || !ui.IsCurrent();
        log.push_back(std::move(line));
    }
    std::vector<std::string> Log() const
    {
        std::lock_guard lock(mutex);
        return log;
    }
    bool Request()
    {
        bool closed = false;
        ui.RunSync([&] { closed = guard.OnExitRequest(); });
        return closed;
    }

    FakeUiThread ui;
    UiCaller caller{ui};
    FakeSleeper sleeper;
    std::atomic<bool> busy{false};
    std::atomic<bool> answer{true};
    RunStateWord constructorState{RunState::Running};
    mutable std::mutex mutex;
    std::vector<std::string> log;
    bool offUiThread = false;
    ExitGuard guard;
};

const std::string kAsk = "ask:" + std::string(kExitQuestion);

} // namespace

TEST(ExitGuard, FreeDeviceClosesAtOnceAndNoAnswerKeepsTheRun)
{
    Sheet sheet;
    EXPECT_TRUE(sheet.Request());
    EXPECT_EQ(sheet.Log(), std::vector<std::string>{"close"});

    Sheet busySheet;
    busySheet.busy = true;
    busySheet.answer = false;
    EXPECT_FALSE(busySheet.Request());
    EXPECT_EQ(busySheet.Log(), std::vector<std::string>{kAsk});
    EXPECT_FALSE(busySheet.guard.IsWaiting());
    EXPECT_EQ(busySheet.constructorState.load(), RunState::Running);
}

TEST(ExitGuard, YesStopsTheRunWaitsForTheDeviceThenCloses)
{
    Sheet sheet;
    sheet.busy = true;
    EXPECT_FALSE(sheet.Request());
    EXPECT_TRUE(sheet.guard.IsWaiting());
    ASSERT_TRUE(sheet.sleeper.WaitForSleeps(1));
    EXPECT_EQ(sheet.constructorState.load(), RunState::StopRequested);

    // A second request while waiting: no second question, no second panel.
    EXPECT_FALSE(sheet.Request());
    EXPECT_EQ(sheet.Log(), (std::vector<std::string>{kAsk, "panel:on"}));

    sheet.sleeper.Release(2); // two polls while the device stays busy
    ASSERT_TRUE(sheet.sleeper.WaitForSleeps(3));
    sheet.busy = false;
    sheet.sleeper.Release(1); // last poll: free now
    ASSERT_TRUE(sheet.sleeper.WaitForSleeps(4));
    EXPECT_EQ(sheet.Log().size(), 2u) << "closed before the settle time";
    sheet.sleeper.Release(1); // the settle time
    ASSERT_TRUE(WaitUntil([&] { return sheet.Log().size() == 4; }));

    EXPECT_EQ(sheet.Log(), (std::vector<std::string>{kAsk, "panel:on", "panel:off", "close"}));
    EXPECT_EQ(sheet.sleeper.Durations(), (std::vector<std::chrono::milliseconds>(4, 50ms)));
    EXPECT_FALSE(sheet.offUiThread);
    EXPECT_FALSE(sheet.guard.IsWaiting());
}

TEST(ExitGuard, AWaitThreadThatCannotStartLeavesTheSheetReadyForTheNextRequest)
{
    FailingLauncher refuse;
    Sheet sheet(refuse);
    sheet.busy = true;
    EXPECT_FALSE(sheet.Request());
    EXPECT_FALSE(sheet.guard.IsWaiting());
    EXPECT_EQ(sheet.Log(),
              (std::vector<std::string>{kAsk, "message:" + std::string(kExitWaitFailed)}));

    sheet.busy = false;
    EXPECT_TRUE(sheet.Request());
    EXPECT_EQ(sheet.Log().back(), "close");
}

TEST(ExitGuard, DeviceBusyAgainAtTheRepeatAsksAgain)
{
    Sheet sheet;
    sheet.busy = true;
    sheet.Request();
    ASSERT_TRUE(sheet.sleeper.WaitForSleeps(1));
    sheet.busy = false;
    sheet.sleeper.Release(1);
    ASSERT_TRUE(sheet.sleeper.WaitForSleeps(2));
    sheet.busy = true; // another run took the device during the settle time
    sheet.answer = false;
    sheet.sleeper.Release(1);
    ASSERT_TRUE(WaitUntil([&] { return sheet.Log().size() == 4; }));
    EXPECT_EQ(sheet.Log(), (std::vector<std::string>{kAsk, "panel:on", "panel:off", kAsk}));
    EXPECT_FALSE(sheet.guard.IsWaiting());

    // And the next confirmed request starts a new wait while the old thread is being retired.
    sheet.answer = true;
    EXPECT_FALSE(sheet.Request());
    EXPECT_TRUE(sheet.guard.IsWaiting());
    // The sheet is torn down while this wait polls: its destructor must end the thread (a hang
    // here fails by the test's time-out).
}
