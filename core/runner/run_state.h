// SPDX-License-Identifier: GPL-3.0-or-later
// The run state of a page with long operations: one word shared without a lock by the window
// thread (start, stop request), the page's worker (back to idle) and the exit-wait thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace tavrin::runner
{

enum class RunState : std::uint8_t
{
    Idle = 0,             // no run of this page is under way
    Running = 0x55,       // the worker was started and has not ended the run
    StopRequested = 0xAA, // a stop was asked for; the worker ends at its next check
};

// One per page (`m_nRunState`); read and written whole.
using RunStateWord = std::atomic<RunState>;
static_assert(RunStateWord::is_always_lock_free);

inline bool IsStopRequested(const RunStateWord& state)
{
    return state.load() == RunState::StopRequested;
}

} // namespace tavrin::runner
