// SPDX-License-Identifier: GPL-3.0-or-later
// A page's own device reads on a worker, with a real wx page: the window thread goes on while a
// read waits, the page is disabled until the result is applied, reads asked for meanwhile
// collapse into the last, and a page that goes away drops the result of a read still going.
#include "gui_test.h"
#include "runner_fakes.h"
#include "ui/page_task.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/thread.h>

using namespace tavrin;
using namespace tavrin::ui;
using namespace tavrin::ui::testing;
using runner::testing::WaitUntil;

namespace
{

struct TaskPage
{
    explicit TaskPage(runner::ThreadLauncher& launcher = runner::SystemThreads())
    {
        frame = new wxFrame(nullptr, wxID_ANY, "page-task-probe");
        page = new wxPanel(frame);
        button = new wxButton(page, wxID_ANY, "Refresh");
        frame->Show();
        task = std::make_unique<PageTask>(page, launcher);
    }
    ~TaskPage()
    {
        task.reset();
        frame->Destroy();
        PumpEvents();
    }

    // A read that waits for `open` and then notes `name`, applied by noting it again.
    PageTask::Work Read(const std::string& name)
    {
        return [this, name]
        {
            WaitUntil([&] { return open.load(); });
            read.push_back(name); // one worker at a time
            readOnWindowThread = readOnWindowThread || wxThread::IsMain();
            return [this, name]
            {
                applied.push_back(name);
                enabledWhenApplied.push_back(page->IsThisEnabled());
                appliedOffWindowThread = appliedOffWindowThread || !wxThread::IsMain();
            };
        };
    }

    wxFrame* frame;
    wxPanel* page;
    wxButton* button;
    std::unique_ptr<PageTask> task;
    std::atomic<bool> open{false};
    std::vector<std::string> read;
    std::atomic<bool> readOnWindowThread{false};
    std::vector<std::string> applied;
    std::vector<bool> enabledWhenApplied;
    bool appliedOffWindowThread = false;
};

} // namespace

TEST(PageTask, TheWindowGoesOnWhileAReadWaitsAndThePageIsDisabledUntilItsResultIsApplied)
{
    TaskPage t;
    t.task->Run(t.Read("games"));
    EXPECT_TRUE(t.task->IsRunning());
    EXPECT_FALSE(t.page->IsThisEnabled());
    EXPECT_FALSE(t.button->IsEnabled()) << "the page's controls with it";

    bool handled = false;
    wxTheApp->CallAfter([&] { handled = true; });
    ASSERT_TRUE(WaitFor([&] { return handled; }));
    EXPECT_TRUE(t.applied.empty()) << "the event came before the read ended";
    EXPECT_TRUE(t.task->IsRunning());

    t.open = true;
    ASSERT_TRUE(WaitFor([&] { return !t.applied.empty(); }));
    EXPECT_EQ(t.read, (std::vector<std::string>{"games"}));
    EXPECT_FALSE(t.readOnWindowThread.load());
    EXPECT_FALSE(t.appliedOffWindowThread);
    EXPECT_EQ(t.enabledWhenApplied, (std::vector<bool>{true}));
    EXPECT_FALSE(t.task->IsRunning());
    EXPECT_TRUE(t.button->IsEnabled());
}

TEST(PageTask, ReadsAskedForMeanwhileRunAfterItAndOnlyTheLastOfThem)
{
    TaskPage t;
    t.task->Run(t.Read("first"));
    t.task->Run(t.Read("second"));
    t.task->Run(t.Read("third"));
    t.open = true;
    ASSERT_TRUE(WaitFor([&] { return t.applied.size() == 2 && !t.task->IsRunning(); }));
    PumpEvents();
    EXPECT_EQ(t.read, (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(t.applied, (std::vector<std::string>{"first", "third"}));
    EXPECT_TRUE(t.page->IsThisEnabled());
}

// The page goes away while a read waits for the device: nothing hangs and the result never
// reaches the page.
TEST(PageTask, TeardownDuringAReadDropsItsResult)
{
    TaskPage t;
    t.task->Run(t.Read("games"));
    std::atomic<bool> tearingDown{false};
    std::jthread device(
        [&]
        {
            WaitUntil([&] { return tearingDown.load(); });
            t.open = true;
        });
    tearingDown = true;
    t.task.reset(); // waits for the read; the window thread runs no events meanwhile
    EXPECT_EQ(t.read, (std::vector<std::string>{"games"}));
    PumpEvents();
    EXPECT_TRUE(t.applied.empty());
}

TEST(PageTask, WithoutAWorkerTheReadRunsAtOnce)
{
    runner::testing::FailingLauncher refusing;
    TaskPage t(refusing);
    t.open = true;
    t.task->Run(t.Read("games"));
    EXPECT_EQ(t.applied, (std::vector<std::string>{"games"}));
    EXPECT_TRUE(t.readOnWindowThread.load());
    EXPECT_FALSE(t.task->IsRunning());
    EXPECT_TRUE(t.page->IsThisEnabled());
}
