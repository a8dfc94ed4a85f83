// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin-emu's command line: any arguments (the input split at zero bytes) are parsed or
// refused with a message, never crash.
#include "emulator/command_line.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    tavrin::emu::ProgramOptions options;
    std::string error;
    if (!tavrin::emu::ParseCommandLine(args, options, error) && error.empty())
        std::abort(); // a refusal says why
    return 0;
}
