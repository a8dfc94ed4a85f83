// SPDX-License-Identifier: GPL-3.0-or-later
// The device reads a page makes for itself, outside a run with its Stop button: the Backups
// page reading the games on the device, or its Save RAM capacity. A read can take as long as
// the device's read time-out, so it runs on a worker of its own and the window goes on handling
// its events; the page is disabled meanwhile, and what the read found is applied on the window
// thread.
//
//   PageTask m_task{this};
//   m_task.Run([all]
//              {
//                  const DeviceContent content = ReadDeviceContent(all); // on the worker
//                  return [this, content] { ShowDeviceContent(content); }; // window thread
//              });
//
// One read at a time: a read asked for while one goes on runs after it, and of several asked
// for meanwhile only the last (the page wants the device as it is now). The page is enabled
// again before each result is applied.
#pragma once

#include "runner/threads.h"
#include "runner/ui_caller.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class wxWindow;

namespace tavrin::ui
{

class PageTask final
{
public:
    using Apply = std::function<void()>;
    // Runs on the worker and touches no control; returns what to do on the window thread.
    using Work = std::function<Apply()>;

    explicit PageTask(wxWindow* page, runner::ThreadLauncher& launcher = runner::SystemThreads());
    // A read still going is waited for (its device calls end by the read time-out at the
    // latest); its result is dropped.
    ~PageTask();
    PageTask(const PageTask&) = delete;
    PageTask& operator=(const PageTask&) = delete;

    // On the window thread. When no worker can be started the read runs here and now, as it
    // would without one.
    void Run(Work work);
    // A read goes on or waits.
    bool IsRunning() const { return m_running; }

private:
    struct Worker;
    void Start(Work work);
    void Finish(const Apply& apply);

    wxWindow* m_page;
    runner::ThreadLauncher& m_launcher;
    runner::UiCaller m_caller;
    bool m_running = false;
    std::optional<Work> m_next;
    std::vector<std::unique_ptr<Worker>> m_workers;
};

} // namespace tavrin::ui
