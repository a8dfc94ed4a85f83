// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/run_program.h"

#include "support/temp_dir.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

// Runs programs in two ways: through the shell to their end, with stdout read from a pipe and
// stderr from a scratch file, or as a spawned child whose pid and exit status are kept between
// calls. For the child, WaitExit alone reaps and stores the status. Signal and Stop rely on that
// stored status, so a pid that was already reaped, and may belong to another process, gets no
// signal.
extern char** environ;

namespace tavrin::testing
{

ProgramRun RunProgram(const std::string& commandLine)
{
    TempDir scratch;
    const auto errFile = scratch.Path() / "stderr";
    ProgramRun run;
    // popen carries one stream, so stderr goes to a file that is read once pclose has waited for
    // the shell.
    FILE* pipe = ::popen((commandLine + " 2>" + errFile.string()).c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(errFile);
    std::stringstream err;
    err << in.rdbuf();
    run.err = err.str();
    return run;
}

SpawnedProgram::SpawnedProgram(const std::vector<std::string>& argv, const SpawnOptions& options)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!options.folder.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
    // The closing null counts as one entry, so a size below 2 means argv was empty.
    if (args.size() < 2 ||
        ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        m_pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
}

SpawnedProgram::~SpawnedProgram()
{
    Stop();
}

std::optional<int> SpawnedProgram::WaitExit(std::chrono::milliseconds limit)
{
    if (m_pid <= 0 || m_status)
        return m_status;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        int raw = 0;
        if (::waitpid(m_pid, &raw, WNOHANG) == m_pid)
        {
            // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
            m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return m_status;
        }
        if (std::chrono::steady_clock::now() > end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void SpawnedProgram::Signal(int signal)
{
    if (m_pid > 0 && !m_status)
        ::kill(m_pid, signal);
}

std::optional<int> SpawnedProgram::Stop()
{
    Signal(SIGTERM);
    if (!WaitExit(std::chrono::seconds(5)))
    {
        Signal(SIGKILL);
        WaitExit(std::chrono::seconds(5));
    }
    return m_status;
}

} // namespace tavrin::testing
