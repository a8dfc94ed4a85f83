// SPDX-License-Identifier: GPL-3.0-or-later
// A ProgressSink for the terminal. Used from one thread (the command's), so it needs no
// window-thread wrapper.
//
// On a terminal one line, redrawn in place with a carriage return, shows the phase under way:
//   Erase: 196608 of 1900544 bytes (10%), 96.0 KiB/s, 0:17 left
// shortened to fit the terminal's width (never wider than one column less, so it never
// scrolls); each phase ends its line, so every phase's last state stays on the screen. Before
// the first phase the line shows the current action text.
//
// Otherwise (a pipe, a file) every "Current action" text is one log line, and each phase gives
// one line as it starts and one for each tenth of it that is done:
//   Erase: 1900544 bytes
//   Erase: 196608 of 1900544 bytes (10%), 96.0 KiB/s, 0:17 left
//
// Quiet, it prints nothing at all: the command prints its errors itself.
#pragma once

#include "runner/progress_sink.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace tavrin::cli
{

struct TerminalSinkOptions
{
    // Redraw one line in place: 1 yes, 0 log lines, -1 when the output is a terminal.
    int redraw = -1;
    // What AskYesNo says, as a user who is not there to be asked.
    bool answer = false;
    // The run's last text is the command's to print (once, as its result or its error):
    // the sink keeps it back.
    bool commandReportsResult = false;
    // Print nothing.
    bool quiet = false;
    // The line's width; 0: the terminal's (TIOCGWINSZ), else COLUMNS, else 80.
    int columns = 0;
    // The time for rates, time left and "Actions time"; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now = {};
};

class TerminalSink : public runner::ProgressSink
{
public:
    using Clock = std::chrono::steady_clock;

    using Options = TerminalSinkOptions;

    explicit TerminalSink(std::FILE* out = stdout, Options options = {});
    ~TerminalSink() override;

    void RunRequested() override {}
    void RunStarted() override {}
    void PhaseStarted(runner::RunPhase phase, std::uint64_t totalBytes) override;
    void Progress(std::uint64_t bytesDone) override;
    void Message(std::string_view text) override;
    void StopRequested() override {}
    void RunFinished(runner::RunResult result) override;
    bool StartClock() override;
    // Without reset the elapsed time is printed as "Actions time: HH:MM:SS".
    void StopClock(bool reset) override;
    bool AskYesNo(std::string_view question) override;

    // The last "Current action" text (a run's result or failure).
    const std::string& LastAction() const { return m_action; }
    // Ends the redrawn line, so that what follows starts on a line of its own. A text kept
    // back (commandReportsResult) is left to the command.
    void Finish();

    // The width the line must stay below: columns, else the terminal's, COLUMNS or 80.
    static int LineWidth(std::FILE* out, int columns);

private:
    Clock::time_point Now() const;
    // The phase's line at its progress, at most `width` characters (0: no limit).
    std::string PhaseText(std::size_t width) const;
    void Draw(const std::string& text);
    // Ends the redrawn line, if one is open.
    void EndLine();
    void PrintHeld();

    std::FILE* m_out;
    Options m_options;
    bool m_redraw;
    bool m_held = false; // m_action is kept back, not printed yet
    std::string m_action;

    bool m_inPhase = false;
    runner::RunPhase m_phase = runner::RunPhase::Build;
    std::uint64_t m_total = 0;
    std::uint64_t m_done = 0;
    Clock::time_point m_phaseStart;
    int m_tenthsTold = 0; // the pipe's lines of this phase: tenths done that were told

    std::string m_drawn; // the text on the redrawn line
    bool m_lineOpen = false;

    Clock::time_point m_clockStart;
    bool m_clockRunning = false;
};

// A text on one line: line breaks and tabs become single blanks, none at the start.
std::string OneLine(std::string_view text);

// "Erase", "Write+verify", "Save RAM read": the phase as the progress line names it.
std::string_view PhaseLabel(runner::RunPhase phase);

} // namespace tavrin::cli
