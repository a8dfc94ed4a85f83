// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-process timing of tavrin rom-info -r over a folder of 1000 small ROMs against the
// baseline of the same ROMs examined by 1000 one-file runs, alternating, in the same run. The
// ratio says what the one walk saves over starting the program for each file.
#include "bench_support.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

// Times one recursive walk by the program against starting it once per file, over the same
// generated folder. Folder() creates the ROMs on its first call and returns the same path
// afterwards, so both benchmarks and the cleanup in main work on one tree. Each benchmark starts
// the program through Run, which waits for it to end, so the measured time covers the whole
// process. The folder may be removed only after the last run.
extern char** environ;

namespace
{

constexpr int kRoms = 1000;
constexpr std::size_t kRomBytes = 32 * 1024;
// A full path, because Run spawns it without a PATH search; it also serves as argv[0].
const std::string kTavrin = TAVRIN_BINARY_DIR "/programs/tavrin/tavrin";

const std::filesystem::path& Folder()
{
    static const std::filesystem::path folder = []
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tavrin-scan-XXXXXX").string();
        const std::filesystem::path made = ::mkdtemp(pattern.data());
        std::vector<char> rom(kRomBytes);
        // Carried on from ROM to ROM and not reset, so the files get different bytes.
        std::uint32_t x = 7;
        for (int i = 0; i < kRoms; ++i)
        {
            for (char& b : rom)
                b = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
            // The text is 21 characters, as in "SCAN BENCH 00042     ", so the terminating zero
            // lands on 0x7FD5. The next line overwrites it and must stay after this one.
            std::snprintf(rom.data() + 0x7FC0, 22, "SCAN BENCH %05d     ", i);
            rom[0x7FD5] = 0x20;
            // A hundred files to a folder, so the walk has to descend: ROM 257 becomes
            // set2/rom257.sfc.
            const auto sub = made / ("set" + std::to_string(i / 100));
            std::filesystem::create_directories(sub);
            std::ofstream(sub / ("rom" + std::to_string(i) + ".sfc"), std::ios::binary)
                .write(rom.data(), static_cast<std::streamsize>(rom.size()));
        }
        return made;
    }();
    return folder;
}

// Runs the program with its output to /dev/null; false when it could not be run.
bool Run(std::vector<std::string> args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Done before argv is filled, as inserting moves the strings that argv points to.
    args.insert(args.begin(), kTavrin);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int r = ::posix_spawn(&pid, kTavrin.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // waitpid is reached only when the spawn gave a pid. Any normal exit counts, whatever its
    // status; death by a signal gives false.
    return r == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
}

void BM_ScanFolder(benchmark::State& state)
{
    const std::string folder = Folder().string();
    for (auto _ : state)
        if (!Run({"rom-info", "-r", "--csv", folder}))
            state.SkipWithError("tavrin could not be run");
}

void BM_OneFileRuns(benchmark::State& state)
{
    // The list is gathered before the timed loop, so the baseline pays for the program starts but
    // not for finding the files.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Folder()))
        if (e.is_regular_file())
            files.push_back(e.path().string());
    for (auto _ : state)
        for (const std::string& f : files)
            if (!Run({"rom-info", f}))
                state.SkipWithError("tavrin could not be run");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Writes the files now, before any benchmark runs.
    Folder();
    tavrin::bench::RegisterAlternatingPairs(3, "BM_ScanFolder", BM_ScanFolder, "BM_OneFileRuns",
                                            BM_OneFileRuns);
    tavrin::bench::CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double scan = reporter.Median("BM_ScanFolder", "real_time");
    const double single = reporter.Median("BM_OneFileRuns", "real_time");
    // With an error code a failed removal does not throw, and the results are still printed.
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
    benchmark::Shutdown();
    // Also guards the division below.
    if (scan <= 0 || single <= 0)
        return 1;
    // Below 1 the walk is faster: 200 ms against 2000 ms prints 0.100.
    std::printf("rom-info -r over %d ROMs: %.0f ms; %d one-file runs: %.0f ms; the walk takes "
                "%.3f of their time\n",
                kRoms, scan, kRoms, single, scan / single);
    return 0;
}
