// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal_sink.h"

#include "text_output.h"

#include <unistd.h>

namespace tavrin::cli
{

namespace
{

constexpr int kBarWidth = 30;            // characters of the bar between its brackets
constexpr std::size_t kActionWidth = 44; // characters of the action shown beside it

} // namespace

std::string OneLine(std::string_view text)
{
    std::string line;
    for (char c : text)
    {
        if (c == '\n' || c == '\r' || c == '\t')
        {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
            continue;
        }
        line += c;
    }
    return line;
}

TerminalSink::TerminalSink(std::FILE* out, int progressBar, bool answer, bool commandReportsResult)
    : m_out(out), m_bar(progressBar < 0 ? ::isatty(::fileno(out)) == 1 : progressBar != 0),
      m_answer(answer), m_holdLast(commandReportsResult)
{
}

void TerminalSink::PrintHeld()
{
    if (!m_held)
        return;
    m_held = false;
    std::fprintf(m_out, "%s\n", PrintableText(OneLine(m_action)).c_str());
    std::fflush(m_out);
}

TerminalSink::~TerminalSink()
{
    Finish();
}

void TerminalSink::Finish()
{
    m_held = false;
    if (m_lineOpen)
    {
        std::fputc('\n', m_out);
        std::fflush(m_out);
        m_lineOpen = false;
    }
}

void TerminalSink::Message(std::string_view text)
{
    if (!m_bar)
    {
        // Only a text that a later one followed is surely not the run's result.
        PrintHeld();
        m_action = std::string(text);
        m_held = true;
        if (!m_holdLast)
            PrintHeld();
        return;
    }
    m_action = std::string(text);
    m_drawnPercent = -1;
    Draw();
}

void TerminalSink::PhaseStarted(runner::RunPhase, std::uint64_t totalBytes)
{
    m_max = totalBytes;
    m_pos = 0;
    m_drawnPercent = -1;
    if (m_bar)
        Draw();
}

void TerminalSink::Progress(std::uint64_t pos)
{
    m_pos = pos;
    if (m_bar)
        Draw();
}

void TerminalSink::Draw()
{
    const int percent = m_max == 0 ? 0 : static_cast<int>(std::min(m_pos, m_max) * 100 / m_max);
    if (percent == m_drawnPercent)
        return;
    m_drawnPercent = percent;
    const int filled = percent * kBarWidth / 100;
    std::string action = PrintableText(OneLine(m_action));
    if (action.size() > kActionWidth)
        action.resize(kActionWidth);
    std::fprintf(m_out, "\r[%s%s] %3d%%  %-*s",
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kBarWidth - filled), '.').c_str(), percent,
                 static_cast<int>(kActionWidth), action.c_str());
    std::fflush(m_out);
    m_lineOpen = true;
}

bool TerminalSink::StartClock()
{
    m_clockStart = std::chrono::steady_clock::now();
    m_clockRunning = true;
    return true;
}

void TerminalSink::StopClock(bool reset)
{
    if (!m_clockRunning)
        return;
    m_clockRunning = false;
    if (!m_holdLast)
        PrintHeld();
    Finish();
    if (m_bar && !m_holdLast)
    {
        // The run's final text on a line of its own.
        std::fprintf(m_out, "%s\n", PrintableText(OneLine(m_action)).c_str());
    }
    if (!reset)
    {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - m_clockStart)
                                 .count();
        std::fprintf(m_out, "Actions time: %.2d:%.2d:%.2d\n", static_cast<int>(seconds / 3600),
                     static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    }
    std::fflush(m_out);
}

bool TerminalSink::AskYesNo(std::string_view question)
{
    PrintHeld();
    Finish();
    std::fprintf(m_out, "%s %s\n", PrintableText(OneLine(question)).c_str(),
                 m_answer ? "(yes)" : "(no)");
    return m_answer;
}

} // namespace tavrin::cli
