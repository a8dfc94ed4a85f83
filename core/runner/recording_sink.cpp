// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner/recording_sink.h"

namespace tavrin::runner
{

// Turns the calls of a run into text lines that a test can compare with the lines it expects.
// Simple events build their line and hand it to Add, which takes the mutex. Message, StartClock
// and AskYesNo touch further state under the same lock, so they append directly: the mutex is not
// recursive, and calling Add while holding it would lock it twice. The getters return copies made
// under that lock, so a test can read while a worker still records.
std::string_view PhaseName(RunPhase phase)
{
    switch (phase)
    {
    case RunPhase::Build:
        return "build";
    case RunPhase::ReadBefore:
        return "read-before";
    case RunPhase::Erase:
        return "erase";
    case RunPhase::Write:
        return "write";
    case RunPhase::WriteVerify:
        return "write-verify";
    case RunPhase::SaveRamRead:
        return "sram-read";
    case RunPhase::SaveRamReadVerify:
        return "sram-read-verify";
    case RunPhase::SaveRamWrite:
        return "sram-write";
    case RunPhase::SaveRamWriteVerify:
        return "sram-write-verify";
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers can warn
    // when a new phase has no case.
    return "?";
}

std::string_view ResultName(RunResult result)
{
    switch (result)
    {
    case RunResult::Success:
        return "success";
    case RunResult::Failed:
        return "failed";
    case RunResult::Stopped:
        return "stopped";
    case RunResult::NoDevice:
        return "no-device";
    }
    return "?";
}

std::vector<std::string> RecordingSink::Lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> RecordingSink::Actions() const
{
    std::lock_guard lock(m_mutex);
    return m_actions;
}

std::string RecordingSink::LastAction() const
{
    std::lock_guard lock(m_mutex);
    // back() on an empty vector is undefined, so no message yet gives an empty string.
    return m_actions.empty() ? std::string() : m_actions.back();
}

void RecordingSink::Clear()
{
    // Only the records go; scripted answers still unused and the clock setting stay in force.
    std::lock_guard lock(m_mutex);
    m_lines.clear();
    m_actions.clear();
}

void RecordingSink::ScriptAnswers(std::deque<bool> answers, bool otherwise)
{
    std::lock_guard lock(m_mutex);
    // Replaces answers left from an earlier script instead of queueing behind them.
    m_answers = std::move(answers);
    m_otherwise = otherwise;
}

void RecordingSink::SetClockStarts(bool starts)
{
    std::lock_guard lock(m_mutex);
    m_clockStarts = starts;
}

void RecordingSink::Add(std::string line)
{
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
}

void RecordingSink::RunRequested()
{
    Add("requested");
}

void RecordingSink::RunStarted()
{
    Add("started");
}

void RecordingSink::PhaseStarted(RunPhase phase, std::uint64_t totalBytes)
{
    Add("phase:" + std::string(PhaseName(phase)) + ":" + std::to_string(totalBytes));
}

void RecordingSink::Progress(std::uint64_t bytesDone)
{
    Add("progress:" + std::to_string(bytesDone));
}

void RecordingSink::Message(std::string_view text)
{
    // One lock covers both lists, so no reader sees the text in one and not yet in the other.
    std::lock_guard lock(m_mutex);
    m_lines.push_back("action:" + std::string(text));
    m_actions.emplace_back(text);
}

void RecordingSink::StopRequested()
{
    Add("stop-requested");
}

void RecordingSink::RunFinished(RunResult result)
{
    Add("finished:" + std::string(ResultName(result)));
}

bool RecordingSink::StartClock()
{
    std::lock_guard lock(m_mutex);
    // A refused start is recorded as well, so a test can tell it from a clock that was never asked
    // for.
    m_lines.emplace_back(m_clockStarts ? "clock:start" : "clock:start-failed");
    return m_clockStarts;
}

void RecordingSink::StopClock(bool reset)
{
    Add(reset ? "clock:stop-reset" : "clock:stop");
}

bool RecordingSink::AskYesNo(std::string_view question)
{
    std::lock_guard lock(m_mutex);
    m_lines.push_back("ask:" + std::string(question));
    // With answers {true, false} and otherwise false, the first question gets Yes, and the second
    // and all later ones No.
    if (m_answers.empty())
        return m_otherwise;
    const bool answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

} // namespace tavrin::runner
