// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a command line through the shell and collects its exit status, standard output and
// standard error, for tests of the built programs.
#pragma once

#include <string>

namespace tavrin::testing
{

struct ProgramRun
{
    int status = -1; // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

ProgramRun RunProgram(const std::string& commandLine);

} // namespace tavrin::testing
