// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/run_program.h"

#include "support/temp_dir.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace tavrin::testing
{

ProgramRun RunProgram(const std::string& commandLine)
{
    TempDir scratch;
    const auto errFile = scratch.Path() / "stderr";
    ProgramRun run;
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

} // namespace tavrin::testing
