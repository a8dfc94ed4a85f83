// SPDX-License-Identifier: GPL-3.0-or-later
// A ProgressSink that records every call as one line, for tests of the operations built on the
// sink (and any headless check). Thread-safe; answers questions from a script of its own.
#pragma once

#include "runner/progress_sink.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin::runner
{

// The names the recorded lines give to phases and results: "erase", "success".
std::string_view PhaseName(RunPhase phase);
std::string_view ResultName(RunResult result);

class RecordingSink : public ProgressSink
{
public:
    // Lines look like "requested", "started", "phase:erase:1900544", "progress:8192",
    // "action:Write complite.", "stop-requested", "finished:success", "clock:start",
    // "clock:stop-reset", "clock:stop", "ask:STOP Current process, Are you sure?".
    std::vector<std::string> Lines() const;
    // Only the texts given to Message, in order.
    std::vector<std::string> Actions() const;
    std::string LastAction() const;
    void Clear();

    // Answers for the next questions, in order; when none is left the answer is `otherwise`.
    void ScriptAnswers(std::deque<bool> answers, bool otherwise = false);
    // What StartClock returns.
    void SetClockStarts(bool starts);

    void RunRequested() override;
    void RunStarted() override;
    void PhaseStarted(RunPhase phase, std::uint64_t totalBytes) override;
    void Progress(std::uint64_t bytesDone) override;
    void Message(std::string_view text) override;
    void StopRequested() override;
    void RunFinished(RunResult result) override;
    bool StartClock() override;
    void StopClock(bool reset) override;
    bool AskYesNo(std::string_view question) override;

private:
    void Add(std::string line);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_actions;
    std::deque<bool> m_answers;
    bool m_otherwise = false;
    bool m_clockStarts = true;
};

} // namespace tavrin::runner
