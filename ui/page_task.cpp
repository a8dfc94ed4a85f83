// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/page_task.h"

#include "ui/gui_thread.h"

#include <atomic>
#include <thread>
#include <wx/window.h>

namespace tavrin::ui
{

struct PageTask::Worker
{
    std::jthread thread;
    std::atomic<bool> done{false};
};

PageTask::PageTask(wxWindow* page, runner::ThreadLauncher& launcher)
    : m_page(page), m_launcher(launcher), m_caller(GuiThread())
{
}

PageTask::~PageTask()
{
    // A worker waiting for the window thread gives up; one still reading is joined when its
    // jthread goes.
    m_caller.Close();
    m_workers.clear();
}

void PageTask::Run(Work work)
{
    if (m_running)
    {
        m_next = std::move(work);
        return;
    }
    Start(std::move(work));
}

void PageTask::Start(Work work)
{
    m_running = true;
    m_page->Disable();
    // Workers that have ended are joined here; the one whose result is being applied (when a
    // waiting read starts from Finish) is still in its call to the window thread.
    std::erase_if(m_workers, [](const std::unique_ptr<Worker>& w) { return w->done.load(); });

    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    const bool launched =
        m_launcher.Launch(w->thread,
                          [this, w, work](std::stop_token stop)
                          {
                              const Apply apply = work();
                              m_caller.Call([this, &apply] { Finish(apply); }, stop);
                              w->done = true;
                          });
    if (!launched)
    {
        Finish(work());
        return;
    }
    m_workers.push_back(std::move(worker));
}

void PageTask::Finish(const Apply& apply)
{
    m_running = false;
    m_page->Enable();
    if (apply)
        apply();
    if (m_next && !m_running)
    {
        Work next = std::move(*m_next);
        m_next.reset();
        Start(std::move(next));
    }
}

} // namespace tavrin::ui
