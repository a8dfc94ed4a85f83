// SPDX-License-Identifier: GPL-3.0-or-later
// Three host processes on one emulator program at once: tavrin write --verify in a loop (the
// content write core), QIRO's console making its pipe calls in a loop, and tavrin info in a
// loop. They take turns: each holds the device for its whole run, and one that finds it held
// gets the busy answer within a second. No round may fail for any other reason, every process
// gets its turns, every answer is the one its own process asked for (a reply that crossed
// processes would fail a verify or change an answer), neither the emulator nor the QIRO process
// may gain descriptors, and the emulator's memory stays flat. TAVRIN_LOAD_SECONDS sets how long
// the three run (default 15; the documented long run is 180).
#include "console_commands.h"
#include "console_fakes.h"
#include "settings/settings.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrin::reliability
{
namespace
{

using Clock = std::chrono::steady_clock;
using tavrin::testing::ScopedSetting;
using tavrin::testing::TempDir;

constexpr std::uint32_t kPatternAddress = 0x400000; // the second chip: no write touches it
// Growth of the emulator's resident memory between the warm-up and the end that still counts
// as flat: a leak of one buffer per command would pass it within seconds.
constexpr long kFlatMemoryKiB = 2048;

std::size_t OpenDescriptors(pid_t pid)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

int Seconds()
{
    const char* text = std::getenv("TAVRIN_LOAD_SECONDS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 15;
}

enum class Round
{
    Done,
    Busy, // refused at once because another process held the device
    Failed,
};

// A busy answer counts only when it came within a second.
constexpr auto kBusyAnswerLimit = std::chrono::seconds(1);

// How a program's run went; the first few failures are shown.
Round ProgramRound(const char* name, const std::function<testing::ProgramRun()>& run,
                   const std::function<bool(const testing::ProgramRun&)>& done)
{
    static int shown = 0;
    const auto start = Clock::now();
    const testing::ProgramRun r = run();
    const auto took = Clock::now() - start;
    if (r.status == 0 && done(r))
        return Round::Done;
    const bool busy = r.status == 1 &&
                      r.err.find(": device busy: in use by another program") != std::string::npos;
    if (busy && took < kBusyAnswerLimit)
        return Round::Busy;
    if (shown < 3)
    {
        ++shown;
        std::printf("%s: exit %d after %lld ms: %s%s\n", name, r.status,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                    r.out.c_str(), r.err.c_str());
        std::fflush(stdout);
    }
    return Round::Failed;
}

// Runs body in a child process until the deadline; the child's exit status is the count of
// failed rounds (at most 100), 101 when no round ran, 102 when none got its turn.
pid_t Loop(const char* name, Clock::time_point deadline, const std::function<Round()>& body)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    int failures = 0;
    int busy = 0;
    int rounds = 0;
    while (Clock::now() < deadline)
    {
        ++rounds;
        const Round r = body();
        failures += r == Round::Failed ? 1 : 0;
        busy += r == Round::Busy ? 1 : 0;
    }
    std::printf("%s: %d rounds, %d busy, %d failed\n", name, rounds, busy, failures);
    std::fflush(stdout);
    if (rounds == 0)
        std::_Exit(101);
    if (failures == 0 && busy == rounds)
        std::_Exit(102);
    std::_Exit(std::min(failures, 100));
}

TEST(Load, ThreeProcessesOnOneEmulatorKeepTheirRepliesDescriptorsAndMemory)
{
    TempDir dir;
    const std::filesystem::path bus = dir.Path() / "bus";
    {
        std::vector<char> pattern(0x10000);
        for (std::size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<char>(i * 37 + 11);
        std::ofstream(dir.Path() / "pattern.bin", std::ios::binary)
            .write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
    }
    std::vector<std::string> args{
        TAVRIN_EMU_PROGRAM,
        "--root",
        bus.string(),
        "--memory-only",
        "--load-flash",
        (dir.Path() / "pattern.bin").string() + "@" + std::to_string(kPatternAddress)};
    // Stopped when the test ends early, so that no process outlives it.
    testing::SpawnedProgram emulatorProgram(args);
    ASSERT_TRUE(emulatorProgram.Started());
    const pid_t emulator = emulatorProgram.Pid();
    const auto deviceFolder = bus / "tavrin-emu";
    for (int i = 0; i < 500 && !std::filesystem::exists(deviceFolder / "PIPE01"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(deviceFolder / "PIPE01"));

    ScopedSetting device(settings::kDeviceDir, bus.string());
    const std::string env = "env -u TAVRIN_DEVICE XDG_CONFIG_HOME=" + dir.Path().string() +
                            " XDG_DATA_HOME=" + (dir.Path() / "data").string() +
                            " TAVRIN_DEVICE_DIR=" + bus.string() + " TAVRIN_ERASE_POLL_MS=1 ";

    // The answers the QIRO process must get every time, taken before the load.
    qiro::testing::RecordingOutput output;
    qiro::testing::ScriptedPrompts prompts;
    qiro::CQiroConsole console(output, prompts, {dir.Path() / "dump.bin", dir.Path() / "x.srm"});
    console.OnSetPointer(std::to_string(kPatternAddress));
    console.OnSecRead();
    console.OnSecDevId();
    ASSERT_EQ(output.answers.size(), 2u);
    ASSERT_TRUE(prompts.messages.empty());
    const std::vector<std::string> expected = output.answers;

    const auto info = testing::RunProgram(env + TAVRIN_CLI " info");
    ASSERT_EQ(info.status, 0) << info.err;

    // Warm-up: one write, so the emulator's buffers are all in use before memory is measured.
    const std::string write = env + TAVRIN_CLI " write --verify --no-sram-backup " +
                              TAVRIN_BINARY_DIR "/samples/hirom-sample.smc " +
                              TAVRIN_BINARY_DIR "/samples/lorom-sample.smc";
    ASSERT_EQ(testing::RunProgram(write).status, 0);
    const std::size_t emulatorFds = OpenDescriptors(emulator);
    const long memoryBefore = ResidentKiB(emulator);

    const auto deadline = Clock::now() + std::chrono::seconds(Seconds());
    // The writer leaves a moment between its runs, as a user would; the others go back to back.
    const pid_t writer = Loop("tavrin write", deadline,
                              [&]
                              {
                                  const Round r = ProgramRound(
                                      "tavrin write", [&] { return testing::RunProgram(write); },
                                      [](const testing::ProgramRun&) { return true; });
                                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                  return r;
                              });
    const pid_t informer =
        Loop("tavrin info", deadline,
             [&]
             {
                 return ProgramRound(
                     "tavrin info", [&] { return testing::RunProgram(env + TAVRIN_CLI " info"); },
                     [](const testing::ProgramRun& r)
                     {
                         // The identity names and both chips, as the first run printed them.
                         return r.out.find("M29DW323D") != std::string::npos &&
                                r.out.find("AT90USB1287") != std::string::npos;
                     });
             });
    const pid_t qiro =
        Loop("QIRO", deadline,
             [&]
             {
                 const std::size_t fds = OpenDescriptors(::getpid());
                 output.answers.clear();
                 prompts.messages.clear();
                 const auto start = Clock::now();
                 console.OnSecRead();
                 console.OnSecDevId();
                 const auto took = Clock::now() - start;
                 if (OpenDescriptors(::getpid()) != fds)
                     return Round::Failed;
                 if (output.answers == expected && prompts.messages.empty())
                     return Round::Done;
                 // A button that found the device held says so and shows nothing.
                 const bool allBusy = !prompts.messages.empty() &&
                                      std::all_of(prompts.messages.begin(), prompts.messages.end(),
                                                  [](const std::string& m) {
                                                      return m == "Device Busy by another process!";
                                                  });
                 return allBusy && took < 2 * kBusyAnswerLimit ? Round::Busy : Round::Failed;
             });

    long memoryMid = 0;
    while (Clock::now() < deadline)
    {
        memoryMid = std::max(memoryMid, ResidentKiB(emulator));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (const auto& [name, pid] : {std::pair{"tavrin write", writer},
                                    std::pair{"tavrin info", informer}, std::pair{"QIRO", qiro}})
    {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << name;
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << name << ": failed rounds (101: none ran, 102: never got its turn)";
    }

    // Clients gone: the emulator holds what it held before the load.
    std::size_t fdsAfter = 0;
    for (int i = 0; i < 100; ++i)
    {
        fdsAfter = OpenDescriptors(emulator);
        if (fdsAfter <= emulatorFds)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(fdsAfter, emulatorFds) << "descriptors of the emulator";
    const long memoryAfter = ResidentKiB(emulator);
#ifndef __SANITIZE_ADDRESS__
    // (Under AddressSanitizer freed memory stays resident in its quarantine; its own leak
    // check at exit stands in.)
    EXPECT_LT(memoryAfter - memoryBefore, kFlatMemoryKiB)
        << "resident KiB before " << memoryBefore << ", peak " << memoryMid << ", after "
        << memoryAfter;
#endif
    std::cout << "emulator: " << emulatorFds << " descriptors before and " << fdsAfter
              << " after; resident " << memoryBefore << " KiB before, peak " << memoryMid
              << " KiB, " << memoryAfter << " KiB after " << Seconds() << " s\n";

    // A clean stop (under AddressSanitizer: with no leak found).
    emulatorProgram.Signal(SIGTERM);
    const std::optional<int> status = emulatorProgram.WaitExit(std::chrono::minutes(1));
    EXPECT_EQ(status, std::optional<int>(0)) << "emulator status " << status.value_or(-1);
}

} // namespace
} // namespace tavrin::reliability
