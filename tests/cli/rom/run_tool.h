// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the tavrin tool in this process, its standard output and error captured.
#pragma once

#include "command.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace tavrin::cli::test
{

struct ToolRun
{
    int status;
    std::string out;
    std::string err;
};

inline ToolRun Tavrin(std::vector<std::string> args)
{
    args.insert(args.begin(), "tavrin");
    std::ostringstream out, err;
    auto* oldOut = std::cout.rdbuf(out.rdbuf());
    auto* oldErr = std::cerr.rdbuf(err.rdbuf());
    const int status = RunTool(args);
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    return {status, out.str(), err.str()};
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace tavrin::cli::test
