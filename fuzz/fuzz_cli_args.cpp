// SPDX-License-Identifier: GPL-3.0-or-later
// The tavrin tool's argument parsing on any arguments (the input split at zero bytes): the
// option parser, then the content options and per-entry edits ("--title N=TEXT", "--config",
// "--header") applied to a plan of one to three ROM files. A refusal is a usage error or a
// failure with a message; nothing may crash or read past a string.
#include "command.h"
#include "content_args.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// A ROM file without an acceptable header, taken with --force: the edits need entries.
const std::string& RomFile()
{
    static const std::string path = []
    {
        char pattern[] = "/tmp/fuzz-cli-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        if (dir == nullptr)
            std::abort();
        static const std::string made = dir;
        std::atexit([] { std::filesystem::remove_all(made); });
        const std::string file = std::string(dir) + "/game.smc";
        std::ofstream(file, std::ios::binary) << std::string(0x8000, '\0');
        std::cerr.setstate(std::ios::failbit); // the refusals' messages
        return file;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string& rom = RomFile();
    std::vector<std::string> args(1);
    for (std::size_t i = 1; i < size; ++i)
    {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }

    tavrin::cli::ArgList list(args);
    tavrin::cli::PlanArgs plan;
    list.TakeFlag("--verify");
    list.TakeOption("--device");
    tavrin::cli::TakePlanOptions(list, plan);
    list.TakePositionals();
    if (!list.Error().empty())
        return 0;

    // The first byte: how many entries the edits apply to.
    plan.force = true;
    plan.roms.assign(1 + data[0] % 3, rom);
    plan.single = plan.single && plan.roms.size() == 1;
    const tavrin::content::DeviceCapacity capacity{128, 256}; // 8 MiB of flash, 32 KiB Save RAM
    tavrin::content::ContentPlan contentPlan;
    const int status = tavrin::cli::BuildPlan("write", plan, capacity, contentPlan);
    if (status != tavrin::cli::kExitOk && status != tavrin::cli::kExitFailure &&
        status != tavrin::cli::kExitUsage)
        std::abort();
    return 0;
}
