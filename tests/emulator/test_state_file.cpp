// SPDX-License-Identifier: GPL-3.0-or-later
#include "emu_test_support.h"
#include "emulator/state_file.h"
#include "support/run_program.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>

namespace tavrin::emu
{
namespace
{

using namespace std::chrono_literals;
using test::AddressPacket;
using test::TempDir;

// Checks that device state saved to disk comes back unchanged, that damaged files are refused,
// that one holder at a time can lock the file, and that SIGKILL leaves a loadable state. The first
// two tests save and load in-process with a sparse sample whose marks are 4099 bytes apart, so
// they fall at a different offset in each 4096-byte block. The last one drives the real emulator
// program through its pipes and judges only the file it leaves behind.
DeviceState SampleState()
{
    DeviceState s;
    for (std::size_t i = 0; i < s.flash.size(); i += 4099)
    {
        s.flash[i] = static_cast<std::uint8_t>(i >> 12);
    }
    s.sram[0] = 0x42;
    s.sram[kSramBytes - 1] = 0x24;
    s.eraseCounter = 17;
    s.romMode = 0x39;
    return s;
}

TEST(EmulatorStateFile, SavedStateLoadsBackWhole)
{
    TempDir dir;
    const auto path = dir.Path() / "deep" / "state.bin";
    DeviceState loaded;
    std::string error;
    // Neither the folder nor the file exists yet, which must read as Missing rather than Invalid.
    // SaveState then has to create "deep" itself.
    EXPECT_EQ(LoadState(path, loaded, error), LoadResult::Missing);
    const DeviceState saved = SampleState();
    ASSERT_TRUE(SaveState(path, saved, error)) << error;
    ASSERT_EQ(LoadState(path, loaded, error), LoadResult::Loaded) << error;
    EXPECT_EQ(loaded, saved);
    // Nothing but the state (and no temporary file) is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(EmulatorStateFile, DamagedOrForeignFilesAreRefused)
{
    TempDir dir;
    const auto path = dir.Path() / "state.bin";
    std::string error;
    ASSERT_TRUE(SaveState(path, SampleState(), error));
    const auto size = std::filesystem::file_size(path);

    struct Case
    {
        const char* what;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"one flipped byte in the flash",
         [&]
         {
             // Opening with both in and out keeps the existing contents; out alone would truncate
             // the file and turn this into another case.
             std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(1000);
             f.put('\x5A');
         }},
        {"cut short", [&] { std::filesystem::resize_file(path, size - 1); }},
        {"not a state file", [&] { std::ofstream(path, std::ios::trunc) << "hello"; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh save undoes the previous case's damage, so each refusal has a single cause.
        ASSERT_TRUE(SaveState(path, SampleState(), error));
        c.damage();
        DeviceState loaded;
        error.clear();
        EXPECT_EQ(LoadState(path, loaded, error), LoadResult::Invalid);
        EXPECT_FALSE(error.empty());
    }
}

TEST(EmulatorStateFile, OneEmulatorPerStateFile)
{
    TempDir dir;
    std::string error;
    const int first = LockStateFile(dir.Path() / "state.bin", error);
    ASSERT_GE(first, 0) << error;
    // Both calls come from this process. A plain fcntl record lock would let the second one
    // through, because such locks belong to the process.
    EXPECT_LT(LockStateFile(dir.Path() / "state.bin", error), 0);
    EXPECT_NE(error.find("in use"), std::string::npos);
    ::close(first);
}

// The emulator program is killed with SIGKILL while host commands keep changing its Save RAM
// and it keeps saving 8 MiB state files. Every page holds one generation stamp; the commands
// write page 0 to 15 in turn, so any state the emulator really had has pages 0..k at some
// generation g and the rest at g - 1. A torn file would fail to load or break that shape.
TEST(EmulatorStateFile, KillNineLeavesAWholeState)
{
    TempDir dir;
    const auto root = dir.Path() / "bus";
    const auto state = dir.Path() / "state.bin";
    std::mt19937 random(12345);
    // Starts at 1 and runs on across the rounds, so stamp 0 can stand for "nothing loaded" in
    // saved() below.
    std::uint32_t generation = 1;

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        tavrin::testing::SpawnedProgram emulator({TAVRIN_EMU_PROGRAM, "--root", root.string(),
                                                  "--state", state.string(), "--save-idle", "0",
                                                  "--save-max", "10"});
        ASSERT_TRUE(emulator.Started());
        // The previous round's folder was left behind by the kill: the new emulator takes it.
        std::unique_ptr<test::RawPipes> pipes;
        // The folder may be a leftover, so its presence proves nothing. The pipes are opened anew
        // every 10 ms, up to 200 times, until they work.
        for (int i = 0; i < 200 && !(pipes && pipes->Ok()); ++i)
        {
            std::this_thread::sleep_for(10ms);
            pipes = std::make_unique<test::RawPipes>(root / "tavrin-emu");
        }
        ASSERT_TRUE(pipes && pipes->Ok());

        bool sendFailed = false;
        auto writeGeneration = [&]
        {
            std::vector<std::uint8_t> data(2048);
            for (std::size_t i = 0; i < data.size(); i += 4)
            {
                std::memcpy(&data[i], &generation, 4);
            }
            for (std::uint32_t page = 0; page < 16 && !sendFailed; ++page)
            {
                // Four pages of 0x800 bytes lie in each 0x10000 step: page 5 goes to 0x206000 +
                // 0x10000 + 0x800 = 0x216800. The count of 32 matches 2048 bytes in blocks of 64.
                const std::uint32_t address = 0x206000 + page / 4 * 0x10000 + page % 4 * 0x800;
                sendFailed = !pipes->Send(AddressPacket(0x55, address, 32)) || !pipes->Send(data);
            }
            ++generation;
        };
        // One whole generation first, and saved, so the shape holds across rounds.
        const std::uint32_t whole = generation;
        writeGeneration();
        ASSERT_FALSE(sendFailed);
        auto saved = [&]
        {
            DeviceState s;
            std::string e;
            std::uint32_t first = 0, last = 0;
            if (LoadState(state, s, e) == LoadResult::Loaded)
            {
                std::memcpy(&first, &s.sram[0], 4);
                std::memcpy(&last, &s.sram[kSramBytes - 4], 4);
            }
            // Page 15 is sent last, so its final word shows that the whole generation arrived. A
            // failed load leaves both stamps 0, which never equals a generation.
            return first == whole && last == whole;
        };
        for (int i = 0; i < 500 && !saved(); ++i)
        {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(saved());
        // The kill falls 150 to 449 ms from now, at a varying point in the writes and saves.
        const auto killAt = Clock::now() + std::chrono::milliseconds(150 + random() % 300);
        while (Clock::now() < killAt && !sendFailed)
        {
            writeGeneration();
        }
        ASSERT_FALSE(sendFailed);
        emulator.Signal(SIGKILL);
        // The program must be gone before the file is read, and before the next round starts
        // another on the same paths.
        emulator.WaitExit(10s);

        DeviceState loaded;
        std::string error;
        ASSERT_EQ(LoadState(state, loaded, error), LoadResult::Loaded) << error;
        std::vector<std::uint32_t> stamps;
        for (std::uint32_t page = 0; page < 16; ++page)
        {
            std::uint32_t first = 0;
            std::memcpy(&first, &loaded.sram[page * 2048], 4);
            for (std::size_t i = 0; i < 2048; i += 4)
            {
                std::uint32_t v = 0;
                std::memcpy(&v, &loaded.sram[page * 2048 + i], 4);
                ASSERT_EQ(v, first) << "page " << page << " mixes two generations";
            }
            stamps.push_back(first);
        }
        for (std::uint32_t page = 1; page < 16; ++page)
        {
            // With page 0 at 7, the others may hold 7 or 6. Adding 1 to the page's stamp avoids
            // the unsigned wrap that subtracting from a zero page 0 would give.
            EXPECT_TRUE(stamps[page] == stamps[0] || stamps[page] + 1 == stamps[0])
                << "page " << page << " holds " << stamps[page] << ", page 0 " << stamps[0];
            // Pages are written in ascending order, so stamps may only fall along the way: 7, 7,
            // 6, 6 is a real state, 7, 6, 7 is not.
            EXPECT_LE(stamps[page], stamps[page - 1]);
        }
        // An all-zero Save RAM would pass both checks above.
        EXPECT_GT(stamps[0], 0u) << "some state of this run was saved before the kill";
    }
}

} // namespace
} // namespace tavrin::emu
