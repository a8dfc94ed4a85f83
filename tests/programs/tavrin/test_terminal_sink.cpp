// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal sink: log lines without a terminal, one redrawn status line with one.
#include "terminal_sink.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace tavrin::cli
{
namespace
{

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

TEST(TerminalSink, LogLinesWithoutATerminal)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        TerminalSink sink(out, 0);
        ASSERT_TRUE(sink.StartClock());
        sink.PhaseStarted(runner::RunPhase::Write, 100);
        sink.Message("Erase device content...");
        sink.Progress(50);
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

TEST(TerminalSink, ProgressBarOnATerminal)
{
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        TerminalSink sink(out, 1);
        sink.StartClock();
        sink.Message("Write data content...");
        sink.PhaseStarted(runner::RunPhase::Write, 8);
        sink.Progress(4);
        sink.Progress(4); // unchanged: not drawn again
        sink.Message("Write complite.");
        sink.StopClock(true);
    }
    const std::string text = Contents(out);
    EXPECT_NE(text.find("\r[###############...............]  50%  Write data content..."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Write data content...\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 17), "\nWrite complite.\n");
    EXPECT_EQ(text.find("Actions time"), std::string::npos);
    std::fclose(out);
}

} // namespace
} // namespace tavrin::cli
