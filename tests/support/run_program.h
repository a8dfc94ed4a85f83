// SPDX-License-Identifier: GPL-3.0-or-later
// Running the built programs from tests: to the end through the shell, collecting the exit
// status and both outputs, or in the background as a child that the test ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrin::testing
{

struct ProgramRun
{
    int status = -1; // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

ProgramRun RunProgram(const std::string& commandLine);

// How a spawned program starts; an empty folder leaves it in the test's own.
struct SpawnOptions
{
    std::filesystem::path folder; // its working folder
};

// A program started with posix_spawn (argv[0] is its path; the test's environment). The
// destructor stops it if it still runs.
class SpawnedProgram
{
public:
    explicit SpawnedProgram(const std::vector<std::string>& argv, const SpawnOptions& options = {});
    ~SpawnedProgram();
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // The exit status (128 + the signal for a killed one), or nothing while it still runs
    // after `limit`.
    std::optional<int> WaitExit(std::chrono::milliseconds limit);
    // Sends a signal to a program that still runs.
    void Signal(int signal);
    // SIGTERM, then SIGKILL if it has not ended within a few seconds; the exit status.
    std::optional<int> Stop();

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

} // namespace tavrin::testing
