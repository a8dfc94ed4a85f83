// SPDX-License-Identifier: GPL-3.0-or-later
#include "command.h"

// Passes all arguments, program name included, to RunTool and returns its status.
int main(int argc, char** argv)
{
    return tavrin::cli::RunTool(std::vector<std::string>(argv, argv + argc));
}
