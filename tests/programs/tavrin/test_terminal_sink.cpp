// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal sink: log lines and a line per phase and tenth without a terminal, one redrawn
// line that fits the width with one, nothing when quiet; rates and time left from a clock the
// test turns.
#include "terminal_sink.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrin::cli
{
namespace
{

using runner::RunPhase;
using runner::RunResult;

std::string Contents(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[1024];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    return text;
}

// One thing a run tells the sink, or the clock moving on.
struct Event
{
    enum Kind
    {
        Phase,
        Progress,
        Message,
        Seconds, // the clock moves on by `value` seconds
        Finished,
        StartClock,
        StopClock, // value 1: with reset
    } kind;
    std::uint64_t value = 0;
    std::string text = {};
    RunPhase phase = RunPhase::Write;
};

// What the sink printed for the events, as the CLI makes it (the last text kept back).
std::string Play(const std::vector<Event>& events, int redraw, int columns, bool quiet = false)
{
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    TerminalSink::Clock::time_point now{};
    {
        TerminalSink sink(out, {.redraw = redraw,
                                .commandReportsResult = true,
                                .quiet = quiet,
                                .columns = columns,
                                .now = [&] { return now; }});
        for (const Event& e : events)
        {
            switch (e.kind)
            {
            case Event::Phase:
                sink.PhaseStarted(e.phase, e.value);
                break;
            case Event::Progress:
                sink.Progress(e.value);
                break;
            case Event::Message:
                sink.Message(e.text);
                break;
            case Event::Seconds:
                now += std::chrono::seconds(e.value);
                break;
            case Event::Finished:
                sink.RunFinished(static_cast<RunResult>(e.value));
                break;
            case Event::StartClock:
                sink.StartClock();
                break;
            case Event::StopClock:
                sink.StopClock(e.value != 0);
                break;
            }
        }
        sink.Finish();
    }
    const std::string text = Contents(out);
    std::fclose(out);
    return text;
}

Event Phase(RunPhase phase, std::uint64_t total)
{
    return {Event::Phase, total, {}, phase};
}
Event Done(std::uint64_t bytes)
{
    return {Event::Progress, bytes};
}
Event Text(std::string text)
{
    return {Event::Message, 0, std::move(text)};
}
Event Wait(std::uint64_t seconds)
{
    return {Event::Seconds, seconds};
}
Event End(RunResult result)
{
    return {Event::Finished, static_cast<std::uint64_t>(result)};
}

constexpr std::uint64_t kMiB = 1024 * 1024;

// An erase of 1 MiB a quarter per second, then a write of 80 KiB in twenty 4 KiB steps, one
// per second, then the run's last text and a complete end.
const std::vector<Event> kEraseAndWrite = {
    {Event::StartClock},
    Text("Get device info..."),
    Text("Erase device content..."),
    Phase(RunPhase::Erase, kMiB),
    Text("Erasing sector: 0x0, named: \"Block00\""),
    Wait(1),
    Done(kMiB / 4),
    Wait(1),
    Done(kMiB / 2),
    Wait(1),
    Done(kMiB * 3 / 4),
    Wait(1),
    Done(kMiB),
    Text("Write data content..."),
    Phase(RunPhase::WriteVerify, 20 * 4096),
};

std::vector<Event> EraseAndWrite()
{
    std::vector<Event> events = kEraseAndWrite;
    for (std::uint64_t step = 1; step <= 20; ++step)
    {
        events.push_back(Wait(1));
        events.push_back(Done(step * 4096));
    }
    events.push_back(Text("Write complite."));
    events.push_back({Event::StopClock, 0});
    events.push_back(End(RunResult::Success));
    return events;
}

TEST(TerminalSink, InAPipeOneLinePerPhaseAndPerTenthWithTheRunsTexts)
{
    struct Case
    {
        const char* name;
        std::vector<Event> events;
        std::string expected;
    } cases[] = {
        {"erase and write", EraseAndWrite(),
         "Get device info...\n"
         "Erase device content...\n"
         "Erase: 1048576 bytes\n"
         "Erasing sector: 0x0, named: \"Block00\"\n"
         "Erase: 262144 of 1048576 bytes (25%), 256.0 KiB/s, 0:03 left\n"
         "Erase: 524288 of 1048576 bytes (50%), 256.0 KiB/s, 0:02 left\n"
         "Erase: 786432 of 1048576 bytes (75%), 256.0 KiB/s, 0:01 left\n"
         "Erase: 1048576 of 1048576 bytes (100%), 256.0 KiB/s, 0:00 left\n"
         "Write data content...\n"
         "Write+verify: 81920 bytes\n"
         "Write+verify: 8192 of 81920 bytes (10%), 4.0 KiB/s, 0:18 left\n"
         "Write+verify: 16384 of 81920 bytes (20%), 4.0 KiB/s, 0:16 left\n"
         "Write+verify: 24576 of 81920 bytes (30%), 4.0 KiB/s, 0:14 left\n"
         "Write+verify: 32768 of 81920 bytes (40%), 4.0 KiB/s, 0:12 left\n"
         "Write+verify: 40960 of 81920 bytes (50%), 4.0 KiB/s, 0:10 left\n"
         "Write+verify: 49152 of 81920 bytes (60%), 4.0 KiB/s, 0:08 left\n"
         "Write+verify: 57344 of 81920 bytes (70%), 4.0 KiB/s, 0:06 left\n"
         "Write+verify: 65536 of 81920 bytes (80%), 4.0 KiB/s, 0:04 left\n"
         "Write+verify: 73728 of 81920 bytes (90%), 4.0 KiB/s, 0:02 left\n"
         "Write+verify: 81920 of 81920 bytes (100%), 4.0 KiB/s, 0:00 left\n"
         "Actions time: 00:00:24\n"},
        // A stop half-way: the tenths told so far, the stop's text left to the command; a
        // jump over several tenths is one line; bytes in B/s below 1 KiB/s.
        {"stopped Save RAM read",
         {Text("Read Save RAM content..."), Phase(RunPhase::SaveRamRead, 8192), Wait(4), Done(2048),
          Wait(4), Done(4096), Text("Read stopped."), End(RunResult::Stopped)},
         "Read Save RAM content...\n"
         "Save RAM read: 8192 bytes\n"
         "Save RAM read: 2048 of 8192 bytes (25%), 512 B/s, 0:12 left\n"
         "Save RAM read: 4096 of 8192 bytes (50%), 512 B/s, 0:08 left\n"},
        // Before any time passed there is no rate to tell.
        {"no time yet",
         {Phase(RunPhase::Build, 3 * kMiB), Done(3 * kMiB)},
         "Build: 3145728 bytes\n"
         "Build: 3145728 of 3145728 bytes (100%)\n"},
        {"an empty phase", {Phase(RunPhase::Write, 0), Done(0)}, "Write: 0 bytes\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string text = Play(c.events, 0, 40);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
}

TEST(TerminalSink, OnATerminalOneLineRedrawnToFitTheWidth)
{
    const std::vector<Event> events = {
        {Event::StartClock},
        Text("Get device info..."),
        Phase(RunPhase::Erase, kMiB),
        Text("Erasing sector: 0x0, named: \"Block00\""), // not drawn: the phase has the line
        Wait(1),
        Done(kMiB / 4),
        Done(kMiB / 4), // the same text: not drawn again
        Wait(3),
        Done(kMiB),
        Phase(RunPhase::SaveRamWriteVerify, 4096),
        Wait(2),
        Done(2048),
        Text("Write complite..."),
        {Event::StopClock, 1},
        End(RunResult::Success),
    };
    struct Case
    {
        int columns;
        std::string expected;
    } cases[] = {
        {80, "\rGet device info..."
             "\rErase: 0 of 1048576 bytes (0%)"
             "\rErase: 262144 of 1048576 bytes (25%), 256.0 KiB/s, 0:03 left"
             "\rErase: 1048576 of 1048576 bytes (100%), 256.0 KiB/s, 0:00 left\n"
             "\rSave RAM write+verify: 0 of 4096 bytes (0%)"
             "\rSave RAM write+verify: 2048 of 4096 bytes (50%), 1.0 KiB/s, 0:02 left\n"},
        // 39 columns at most: the rate goes first, then the bytes; blanks wipe what a longer
        // text before left; a label too long for the width is cut.
        {40, "\rGet device info..."
             "\rErase: 0 of 1048576 bytes (0%)"
             "\rErase: 25%, 0:03 left         "
             "\rErase: 100%, 0:00 left\n"
             "\rSave RAM write+verify: 0%"
             "\rSave RAM write+verify: 50%, 0:02 left\n"},
        {12, "\rGet device "
             "\rErase: 0%  "
             "\rErase: 25%"
             "\rErase: 100%\n"
             "\rSave RAM wr\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.columns);
        const std::string text = Play(events, 1, c.columns);
        EXPECT_EQ(text, c.expected);
        // Never as wide as the terminal, so the line never scrolls.
        std::size_t run = 0;
        for (char ch : text)
        {
            run = ch == '\r' || ch == '\n' ? 0 : run + 1;
            EXPECT_LT(run, static_cast<std::size_t>(c.columns));
        }
    }
}

TEST(TerminalSink, QuietPrintsNothing)
{
    std::vector<Event> events = EraseAndWrite();
    events.insert(events.begin(), Text("Sector 0x0, named: \"Block00\" erase error!"));
    for (int redraw : {0, 1})
        EXPECT_EQ(Play(events, redraw, 80, /*quiet=*/true), "") << redraw;
}

TEST(TerminalSink, TheWidthComesFromTheTerminalElseColumnsElseEighty)
{
    std::FILE* file = std::tmpfile(); // no terminal: TIOCGWINSZ fails
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(TerminalSink::LineWidth(file, 33), 33);
    struct Case
    {
        const char* columns; // null: unset
        int width;
    } cases[] = {{"57", 57}, {nullptr, 80}, {"wide", 80}, {"0", 80}, {"-5", 80}, {"9x", 80}};
    for (const Case& c : cases)
    {
        if (c.columns)
            ::setenv("COLUMNS", c.columns, 1);
        else
            ::unsetenv("COLUMNS");
        EXPECT_EQ(TerminalSink::LineWidth(file, 0), c.width) << (c.columns ? c.columns : "unset");
    }
    ::unsetenv("COLUMNS");
    std::fclose(file);
}

TEST(TerminalSink, LogLinesWithoutATerminal)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        TerminalSink sink(out, {.redraw = 0});
        ASSERT_TRUE(sink.StartClock());
        sink.Message("Erase device content...");
        sink.Message("Can't detect device installation!\n\nDevice Probably broken!");
        sink.StopClock(false);
        EXPECT_FALSE(sink.AskYesNo("STOP Current process, Are you sure?"));
    }
    EXPECT_EQ(Contents(out), "Erase device content...\n"
                             "Can't detect device installation! Device Probably broken!\n"
                             "Actions time: 00:00:00\n"
                             "STOP Current process, Are you sure? (no)\n");
    std::fclose(out);
}

TEST(TerminalSink, TheLastTextOnALineOfItsOwnOnATerminal)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        TerminalSink sink(out, {.redraw = 1, .columns = 80, .now = [] {
                                    return TerminalSink::Clock::time_point{};
                                }});
        sink.StartClock();
        sink.Message("Write data content...");
        sink.PhaseStarted(RunPhase::Write, 8);
        sink.Progress(4);
        sink.Message("Write complite.");
        sink.StopClock(true);
    }
    const std::string text = Contents(out);
    EXPECT_EQ(text, "\rWrite data content..."
                    "\rWrite: 0 of 8 bytes (0%)"
                    "\rWrite: 4 of 8 bytes (50%)\n"
                    "Write complite.\n");
    std::fclose(out);
}

} // namespace
} // namespace tavrin::cli
