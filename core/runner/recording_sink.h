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

class RecordingSink : public ProgressSink
{
public:
    // Lines look like "action:Write complite.", "range:8192", "pos:0", "controls:off",
    // "caption:Stop", "button:on", "clock:start", "clock:stop-reset", "clock:stop",
    // "ask:STOP Current process, Are you sure?".
    std::vector<std::string> Lines() const;
    // Only the texts given to SetCurrentAction, in order.
    std::vector<std::string> Actions() const;
    std::string LastAction() const;
    void Clear();

    // Answers for the next questions, in order; when none is left the answer is `otherwise`.
    void ScriptAnswers(std::deque<bool> answers, bool otherwise = false);
    // What StartClock returns.
    void SetClockStarts(bool starts);

    void SetCurrentAction(std::string_view text) override;
    void SetProgressRange(std::uint32_t max) override;
    void SetProgressPos(std::uint32_t pos) override;
    void EnableControls(bool enable) override;
    void SetButtonCaption(std::string_view caption) override;
    void EnableButton(bool enable) override;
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
