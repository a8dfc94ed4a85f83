// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator/state_writer.h"

#include "emulator/state_file.h"

#include <algorithm>

namespace tavrin::emu
{

// Runs one worker thread that takes the pending state and its generation out of a single slot
// under m_mutex, writes it with the lock released, then records the outcome. Submit fills the
// slot, WaitSaved blocks on that outcome, and both directions share m_cv, so wake-ups go to all
// waiters.
CStateWriter::CStateWriter(std::filesystem::path path) : m_path(std::move(path))
{
    m_thread = std::thread([this] { Run(); });
}

CStateWriter::~CStateWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void CStateWriter::Submit(DeviceState state, std::uint64_t generation)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(state);
        m_pendingGeneration = generation;
    }
    m_cv.notify_all();
}

bool CStateWriter::WaitSaved(std::uint64_t generation, std::string& error)
{
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_savedGeneration >= generation || m_failed; });
    if (m_savedGeneration < generation)
    {
        error = m_error;
        return false;
    }
    return true;
}

void CStateWriter::MarkSaved(std::uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    m_savedGeneration = std::max(m_savedGeneration, generation);
}

void CStateWriter::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;)
    {
        m_cv.wait(lock, [&] { return m_quit || m_pending.has_value(); });
        // With quit set, a pending state still gets written first: the loop returns here once the
        // slot is empty.
        if (!m_pending)
        {
            return;
        }
        DeviceState state = std::move(*m_pending);
        const std::uint64_t generation = m_pendingGeneration;
        m_pending.reset();
        lock.unlock();
        std::string error;
        const bool ok = SaveState(m_path, state, error);
        lock.lock();
        if (ok)
        {
            // The lock was open during the save, so MarkSaved may have recorded a higher
            // generation; max keeps the count from going back.
            m_savedGeneration = std::max(m_savedGeneration, generation);
            m_failed = false;
        }
        else
        {
            m_failed = true;
            m_error = error;
        }
        m_cv.notify_all();
    }
}

} // namespace tavrin::emu
