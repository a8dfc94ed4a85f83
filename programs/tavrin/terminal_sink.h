// SPDX-License-Identifier: GPL-3.0-or-later
// A ProgressSink for the terminal: on a tty one status line with a progress bar and the current
// action, redrawn in place; otherwise every "Current action" text as one log line. Used from one
// thread (the command's), so it needs no window-thread wrapper.
#pragma once

#include "runner/progress_sink.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tavrin::cli
{

class TerminalSink : public runner::ProgressSink
{
public:
    // progressBar: draw the bar (default: when out is a terminal). answer: what AskYesNo says,
    // as a user who is not there to be asked. commandReportsResult: the run's last text is the
    // command's to print (once, as its result or its error): the sink keeps it back.
    explicit TerminalSink(std::FILE* out = stdout, int progressBar = -1, bool answer = false,
                          bool commandReportsResult = false);
    ~TerminalSink() override;

    void RunRequested() override {}
    void RunStarted() override {}
    void PhaseStarted(runner::RunPhase phase, std::uint64_t totalBytes) override;
    void Progress(std::uint64_t bytesDone) override;
    void Message(std::string_view text) override;
    void StopRequested() override {}
    void RunFinished(runner::RunResult) override {}
    bool StartClock() override;
    // Without reset the elapsed time is printed as "Actions time: HH:MM:SS".
    void StopClock(bool reset) override;
    bool AskYesNo(std::string_view question) override;

    // The last "Current action" text (a run's result or failure).
    const std::string& LastAction() const { return m_action; }
    // Ends the status line, so that what follows starts on a line of its own. A text kept back
    // (commandReportsResult) is left to the command.
    void Finish();

private:
    void Draw();
    void PrintHeld();

    std::FILE* m_out;
    bool m_bar;
    bool m_answer;
    bool m_holdLast;
    bool m_held = false; // m_action is kept back, not printed yet
    std::string m_action;
    std::uint64_t m_max = 0;
    std::uint64_t m_pos = 0;
    int m_drawnPercent = -1;
    bool m_lineOpen = false;
    std::chrono::steady_clock::time_point m_clockStart;
    bool m_clockRunning = false;
};

// A text on one line: line breaks and tabs become single blanks, none at the start.
std::string OneLine(std::string_view text);

} // namespace tavrin::cli
