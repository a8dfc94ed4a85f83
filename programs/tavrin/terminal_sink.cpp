// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal_sink.h"

#include "text_output.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace tavrin::cli
{

namespace
{

// Turns the events of a run into terminal output in one of two modes, settled at construction.
// When redrawing, Message and Progress fit a text to the line and hand it to Draw, which
// overwrites the open line until EndLine closes it. In log mode Message marks its text as held,
// and PrintHeld writes it at once or when later output follows. m_action, m_held, m_lineOpen and
// m_drawn carry this state between calls. Progress does nothing before PhaseStarted, nor StopClock
// before StartClock.
constexpr int kDefaultColumns = 80;

std::string Number(std::uint64_t n)
{
    return std::to_string(n);
}

// "512 B/s", "96.0 KiB/s", "1.2 MiB/s".
std::string RateText(double bytesPerSecond)
{
    char text[32];
    if (bytesPerSecond < 1024)
        std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
    else if (bytesPerSecond < 1024.0 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB/s", bytesPerSecond / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024));
    return text;
}

// "0:17", "12:05", "1:02:03".
std::string DurationText(std::uint64_t seconds)
{
    char text[32];
    // Hours appear from 3600 seconds on: 3723 gives 1, 62 % 60 = 2 and 3, so "1:02:03"; 725 stays
    // "12:05".
    if (seconds >= 3600)
        std::snprintf(
            text, sizeof text, "%llu:%.2u:%.2u", static_cast<unsigned long long>(seconds / 3600),
            static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%u:%.2u", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
    return text;
}

} // namespace

std::string OneLine(std::string_view text)
{
    std::string line;
    for (char c : text)
    {
        if (c == '\n' || c == '\r' || c == '\t')
        {
            // A run of breaks adds one blank: in "a\r\nb" the '\r' adds it and the '\n' finds it
            // there. A break at the end still leaves a trailing blank.
            if (!line.empty() && line.back() != ' ')
                line += ' ';
            continue;
        }
        line += c;
    }
    return line;
}

std::string_view PhaseLabel(runner::RunPhase phase)
{
    using runner::RunPhase;
    switch (phase)
    {
    case RunPhase::Build:
        return "Build";
    case RunPhase::ReadBefore:
        return "Read";
    case RunPhase::Erase:
        return "Erase";
    case RunPhase::Write:
        return "Write";
    case RunPhase::WriteVerify:
        return "Write+verify";
    case RunPhase::SaveRamRead:
        return "Save RAM read";
    case RunPhase::SaveRamReadVerify:
        return "Save RAM read+verify";
    case RunPhase::SaveRamWrite:
        return "Save RAM write";
    case RunPhase::SaveRamWriteVerify:
        return "Save RAM write+verify";
    }
    // Reached by a value that none of the cases names, since the switch has no default.
    return "Run";
}

int TerminalSink::LineWidth(std::FILE* out, int columns)
{
    if (columns > 0)
        return columns;
    winsize size{};
    // Fails on a pipe or file, and a terminal may report 0 columns; both fall through to COLUMNS.
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char* env = std::getenv("COLUMNS"))
    {
        int value = 0;
        const std::string_view text(env);
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole variable must be a positive number: "120" is taken, while "120x" and "0" give
        // the default.
        if (ec == std::errc() && end == text.data() + text.size() && value > 0)
            return value;
    }
    return kDefaultColumns;
}

TerminalSink::TerminalSink(std::FILE* out, Options options)
    : m_out(out), m_options(std::move(options)),
      m_redraw(m_options.redraw < 0 ? ::isatty(::fileno(out)) == 1 : m_options.redraw != 0)
{
}

TerminalSink::~TerminalSink()
{
    Finish();
}

TerminalSink::Clock::time_point TerminalSink::Now() const
{
    return m_options.now ? m_options.now() : Clock::now();
}

void TerminalSink::PrintHeld()
{
    if (!m_held)
        return;
    // Cleared even when quiet, so a text is dealt with once.
    m_held = false;
    if (m_options.quiet)
        return;
    std::fprintf(m_out, "%s\n", PrintableText(OneLine(m_action)).c_str());
    std::fflush(m_out);
}

void TerminalSink::EndLine()
{
    if (!m_lineOpen)
        return;
    std::fputc('\n', m_out);
    std::fflush(m_out);
    m_lineOpen = false;
    // Forgets the old text, so the next Draw doesn't pad a fresh line with blanks.
    m_drawn.clear();
}

void TerminalSink::Finish()
{
    // Drops a held text unprinted; a caller that wants it shown must call PrintHeld first.
    m_held = false;
    EndLine();
}

std::string TerminalSink::PhaseText(std::size_t width) const
{
    const std::string label = std::string(PhaseLabel(m_phase)) + ": ";
    // Capped at the total, so the percentage stays within 100 and m_total - done below can't wrap
    // around.
    const std::uint64_t done = std::min(m_done, m_total);
    const std::string percent =
        Number(m_total == 0 ? 100 : static_cast<std::uint64_t>(done * 100 / m_total)) + "%";
    const std::string bytes = Number(done) + " of " + Number(m_total) + " bytes (" + percent + ")";
    std::vector<std::string> texts;
    const double seconds = std::chrono::duration<double>(Now() - m_phaseStart).count();
    // Without bytes or elapsed time there is no rate to divide by, so rate and time left are
    // omitted.
    if (done > 0 && seconds > 0)
    {
        const double rate = static_cast<double>(done) / seconds;
        // Rounded up: 1000 of 4100 bytes after 2 seconds is 500 B/s, and 3100 / 500 = 6.2 shows as
        // "0:07 left".
        const std::string left = DurationText(static_cast<std::uint64_t>(
                                     std::ceil(static_cast<double>(m_total - done) / rate))) +
                                 " left";
        texts.push_back(label + bytes + ", " + RateText(rate) + ", " + left);
        texts.push_back(label + bytes + ", " + left);
        texts.push_back(label + percent + ", " + left);
    }
    else
    {
        texts.push_back(label + bytes);
    }
    texts.push_back(label + percent);
    if (width == 0)
        return texts.front();
    // The candidates run from most to least detailed; the first that fits wins, and the last is
    // cut if none does.
    for (const std::string& text : texts)
    {
        if (text.size() <= width)
            return text;
    }
    return texts.back().substr(0, width);
}

void TerminalSink::Draw(const std::string& text)
{
    // Returning here when quiet also leaves m_lineOpen false, so EndLine writes no newline either.
    if (m_options.quiet || (m_lineOpen && text == m_drawn))
        return;
    std::string line = "\r" + text;
    // What a longer text before left on the line is blanked.
    if (text.size() < m_drawn.size())
        line.append(m_drawn.size() - text.size(), ' ');
    std::fputs(line.c_str(), m_out);
    std::fflush(m_out);
    m_drawn = text;
    m_lineOpen = true;
}

void TerminalSink::Message(std::string_view text)
{
    if (!m_redraw)
    {
        // Only a text that a later one followed is surely not the run's result.
        PrintHeld();
        m_action = std::string(text);
        m_held = true;
        // With commandReportsResult the text stays held until another message, a phase, a told
        // tenth or a question shows that it wasn't the last.
        if (!m_options.commandReportsResult)
            PrintHeld();
        return;
    }
    m_action = std::string(text);
    // Once a phase runs, the line is its progress; the texts are the command's to tell.
    if (!m_inPhase)
    {
        // At least 1, because a width of 0 would cut the text to nothing.
        const auto width =
            static_cast<std::size_t>(std::max(1, LineWidth(m_out, m_options.columns) - 1));
        // OneLine has to run first: PrintableText would turn a line break into '?'. Its output is
        // one byte per column, so cutting by size is exact.
        std::string shown = PrintableText(OneLine(m_action));
        if (shown.size() > width)
            shown.resize(width);
        Draw(shown);
    }
}

void TerminalSink::PhaseStarted(runner::RunPhase phase, std::uint64_t totalBytes)
{
    // Tested before m_inPhase is set below, so an action text shown ahead of the first phase is
    // overwritten rather than kept.
    if (m_redraw && m_inPhase)
        EndLine(); // the phase before keeps its last line
    m_inPhase = true;
    m_phase = phase;
    m_total = totalBytes;
    m_done = 0;
    m_tenthsTold = 0;
    m_phaseStart = Now();
    if (m_redraw)
    {
        // Draws the new phase at once; it needs the fields above already reset.
        Progress(0);
        return;
    }
    PrintHeld();
    if (!m_options.quiet)
    {
        std::fprintf(m_out, "%s: %s bytes\n", std::string(PhaseLabel(phase)).c_str(),
                     Number(totalBytes).c_str());
        std::fflush(m_out);
    }
}

void TerminalSink::Progress(std::uint64_t bytesDone)
{
    if (!m_inPhase)
        return;
    m_done = bytesDone;
    if (m_redraw)
    {
        // The width is looked up for each redraw, so a resized terminal is followed. The minimum
        // of 1 matters, as PhaseText takes 0 as no limit.
        Draw(PhaseText(
            static_cast<std::size_t>(std::max(1, LineWidth(m_out, m_options.columns) - 1))));
        return;
    }
    // An empty phase is told by its first line alone.
    const int tenths =
        m_total == 0 ? 0 : static_cast<int>(std::min(bytesDone, m_total) * 10 / m_total);
    if (tenths <= m_tenthsTold)
        return;
    m_tenthsTold = tenths;
    PrintHeld();
    if (!m_options.quiet)
    {
        std::fprintf(m_out, "%s\n", PhaseText(0).c_str());
        std::fflush(m_out);
    }
}

void TerminalSink::RunFinished(runner::RunResult)
{
    // Lets later messages draw on the line again.
    m_inPhase = false;
    EndLine();
}

bool TerminalSink::StartClock()
{
    m_clockStart = Now();
    m_clockRunning = true;
    return true;
}

void TerminalSink::StopClock(bool reset)
{
    // A second stop prints nothing.
    if (!m_clockRunning)
        return;
    m_clockRunning = false;
    // Must precede Finish, which would discard the held text.
    if (!m_options.commandReportsResult)
        PrintHeld();
    Finish();
    if (m_options.quiet)
        return;
    // Redraw mode never sets m_held, so PrintHeld above wrote nothing and the text is printed from
    // m_action.
    if (m_redraw && !m_options.commandReportsResult)
    {
        // The run's final text on a line of its own.
        std::fprintf(m_out, "%s\n", PrintableText(OneLine(m_action)).c_str());
    }
    if (!reset)
    {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(Now() - m_clockStart).count();
        std::fprintf(m_out, "Actions time: %.2d:%.2d:%.2d\n", static_cast<int>(seconds / 3600),
                     static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    }
    std::fflush(m_out);
}

bool TerminalSink::AskYesNo(std::string_view question)
{
    // The question follows the held text, so that text is printed before Finish can drop it.
    PrintHeld();
    Finish();
    if (!m_options.quiet)
        std::fprintf(m_out, "%s %s\n", PrintableText(OneLine(question)).c_str(),
                     m_options.answer ? "(yes)" : "(no)");
    // No input is read; the preset answer is returned even when quiet.
    return m_options.answer;
}

} // namespace tavrin::cli
