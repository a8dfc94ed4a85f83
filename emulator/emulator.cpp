// SPDX-License-Identifier: GPL-3.0-or-later
// Starting and stopping the emulator, and what its callers ask of it while it serves.
#include "emulator/emulator.h"

#include "emulator/emulator_impl.h"
#include "emulator/state_file.h"

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>

namespace tavrin::emu
{

// Starts the emulator on a thread of its own, stops it, and answers questions about it while it
// runs. Start goes from the state file's lock through the loaded state, the model and the
// interpreter to the device folder, and launches the thread last; Stop joins the thread before it
// takes these down. The mutex guards what callers share with the thread, such as the model, the
// connections and the folder. States go to the writer together with their generation, and waiting
// for a save is done without the mutex.
CEmulator::CEmulator(EmulatorOptions options) : m_impl(std::make_unique<Impl>())
{
    m_impl->options = std::move(options);
    m_impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_impl->finishedFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CEmulator::~CEmulator()
{
    // Has to come before the closes, because Stop signals wakeFd to end the thread.
    Stop();
    ::close(m_impl->wakeFd);
    ::close(m_impl->finishedFd);
}

bool CEmulator::Start(std::string& error)
{
    Impl& d = *m_impl;
    if (d.started)
    {
        error = "already started";
        return false;
    }
    // The constructor cannot report a failed eventfd, so it shows up here as a negative
    // descriptor.
    if (d.wakeFd < 0 || d.finishedFd < 0)
    {
        error = std::string("cannot create an event descriptor: ") + std::strerror(errno);
        return false;
    }
    for (const ChipConfig& chip : d.options.chips)
    {
        if (chip.chipId != 0 && chip.sectors.empty())
        {
            error = "a fitted chip needs a sector layout";
            return false;
        }
    }

    // Undoes a partial start. The writer goes before the lock, so the file stays ours for as long
    // as something could write to it; started is still false, so Start may be tried again.
    auto fail = [&d]
    {
        d.writer.reset();
        if (d.stateLockFd >= 0)
        {
            ::close(d.stateLockFd);
            d.stateLockFd = -1;
        }
        return false;
    };
    DeviceState state;
    if (d.options.statePath)
    {
        const std::filesystem::path& path = *d.options.statePath;
        // One emulator per state file: a second one would overwrite the first one's saves.
        d.stateLockFd = LockStateFile(path, error);
        // Only Invalid ends the start; after another result it goes on with what state holds. With
        // resetState the file is not read at all and state keeps its defaults.
        if (d.stateLockFd < 0 ||
            (!d.options.resetState && LoadState(path, state, error) == LoadResult::Invalid))
        {
            return fail();
        }
        d.writer = std::make_unique<CStateWriter>(path);
    }
    // Runs after loading and before the model exists, so it can change the saved state without any
    // locking.
    if (d.options.prepareState && !d.options.prepareState(state, error))
    {
        return fail();
    }
    d.model.emplace(d.options.chips, std::move(state));
    d.interpreter = CCommandInterpreter::Create(*d.model, d.options.interpreter, error);
    // The folder comes last, and only if the interpreter was made, so hosts find no device before
    // there is something to answer them.
    if (!d.interpreter ||
        (d.options.socketBus && !d.folder.Attach(d.options.root, d.options.name, error)))
    {
        return fail();
    }
    // Cleared before the thread exists, since an earlier run may have left them set.
    d.stopping = false;
    d.finished = false;
    d.submittedGeneration = d.model->Generation();
    if (d.writer && (d.options.resetState || d.options.prepareState))
    {
        // What was loaded into the state belongs in the file at once.
        d.writer->Submit(d.model->State(), d.submittedGeneration);
    }
    else if (d.writer)
    {
        // The state is just as it was loaded, so this generation counts as saved.
        d.writer->MarkSaved(d.submittedGeneration);
    }
    d.started = true;
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

void CEmulator::Stop()
{
    Impl& d = *m_impl;
    if (!d.started)
    {
        return;
    }
    // Set before the signal, so the thread finds it set when it wakes.
    d.stopping = true;
    SignalEvent(d.wakeFd);
    d.thread.join();
    {
        // The thread is gone, but other callers may still be in IsAttached or StateSnapshot.
        std::lock_guard lock(d.mutex);
        d.connections.CloseAll();
        d.folder.Detach();
        d.PersistIfDue(Clock::now(), true);
    }
    if (d.writer)
    {
        std::string error;
        // Waits outside the mutex, so those callers are not held up by the disk. Stop returns
        // nothing, so a failure can only be logged.
        if (!d.writer->WaitSaved(d.model->Generation(), error))
        {
            d.Log("state not saved: " + error);
        }
        d.writer.reset();
    }
    // Released after the writer is gone, so another emulator cannot take the file before the last
    // save is over.
    if (d.stateLockFd >= 0)
    {
        ::close(d.stateLockFd);
        d.stateLockFd = -1;
    }
    d.started = false;
}

int CEmulator::FinishedFd() const
{
    return m_impl->finishedFd;
}
bool CEmulator::Finished() const
{
    return m_impl->finished;
}

bool CEmulator::IsAttached() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->folder.IsAttached();
}

std::filesystem::path CEmulator::DevicePath() const
{
    return m_impl->options.root / m_impl->options.name;
}

DeviceState CEmulator::StateSnapshot() const
{
    std::lock_guard lock(m_impl->mutex);
    // Copied under the mutex, so no command is half applied in it. Before the first Start there is
    // no model and the caller gets a default state.
    return m_impl->model ? m_impl->model->State() : DeviceState{};
}

bool CEmulator::WaitUntilQuiet(std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    for (;;)
    {
        {
            std::lock_guard lock(m_impl->mutex);
            if (m_impl->connections.Empty())
            {
                return true;
            }
        }
        // Tested after the connections, so even a zero timeout checks them once.
        if (Clock::now() >= deadline)
        {
            return false;
        }
        // Sleeps with the mutex released; holding it would keep the serving thread from finishing
        // its connections.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::uint64_t CEmulator::CommandCount() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->interpreter ? m_impl->interpreter->CommandCount() : 0;
}

bool CEmulator::FlushState(std::string& error)
{
    Impl& d = *m_impl;
    // Without a state file there is nothing to save, which counts as success.
    if (!d.writer)
    {
        return true;
    }
    std::uint64_t generation = 0;
    {
        // One lock covers both calls, so the number belongs to exactly the state submitted. The
        // wait below runs without it, and commands can go on meanwhile.
        std::lock_guard lock(d.mutex);
        generation = d.model->Generation();
        d.writer->Submit(d.model->State(), generation);
    }
    return d.writer->WaitSaved(generation, error);
}

} // namespace tavrin::emu
