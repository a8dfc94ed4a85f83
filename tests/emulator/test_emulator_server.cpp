// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/socket_bus.h"
#include "emu_test_support.h"
#include "emulator/device_folder.h"
#include "emulator/emulator.h"
#include "support/file_bytes.h"
#include "support/run_program.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace tavrin::emu
{
namespace
{

using namespace std::chrono_literals;
using test::AddressPacket;
using test::Packet;
using test::RawPipes;
using test::TempDir;

// Tests the emulator from the outside: its device folder and sockets, its handling of several
// hosts, its detaching and its command line program. The EmulatorServer tests run a CEmulator in
// this process and speak to it in raw packets, mostly through RawPipes, which shows the exact
// reply bytes and sizes. The EmulatorProgram tests start the built program and judge it by exit
// status, printed text and the files it leaves. Commands are handled on the emulator's own thread,
// so changes that follow a command are waited for and log lines are collected under a mutex.
EmulatorOptions Options(const TempDir& dir)
{
    EmulatorOptions o;
    o.root = dir.Path() / "bus";
    return o;
}

// The condition is tested before the clock, so one that already holds returns true without a
// pause. Otherwise it is tried again every 5 ms until the limit has passed.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3s)
{
    const auto until = Clock::now() + limit;
    while (!condition())
    {
        if (Clock::now() > until)
        {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(EmulatorServer, ServesADeviceFolderAndRemovesItOnStop)
{
    TempDir dir;
    CEmulator emu(Options(dir));
    std::string error;
    ASSERT_TRUE(emu.Start(error)) << error;
    const auto device = dir.Path() / "bus" / "tavrin-emu";
    EXPECT_EQ(emu.DevicePath(), device);
    struct stat st
    {
    };
    ASSERT_EQ(::stat((dir.Path() / "bus").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a root the emulator creates is private";
    ASSERT_EQ(::stat((device / "PIPE00").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    RawPipes host(device);
    ASSERT_TRUE(host.Ok());
    ASSERT_TRUE(host.Send(Packet(0x4C, 0x00)));
    // The chip id 0x205F arrives with its low byte first.
    EXPECT_EQ(host.Receive(), (std::vector<std::uint8_t>{0x5F, 0x20}));
    ASSERT_TRUE(host.Send(Packet(0x22, 0x55)));
    // Up to 80 bytes are asked for but 64 come back: packet boundaries are kept, so a larger
    // buffer does not pull in more.
    EXPECT_EQ(host.Receive(80)->size(), 64u) << "one read returns one whole reply";

    emu.Stop();
    EXPECT_FALSE(std::filesystem::exists(device));
    EXPECT_TRUE(host.ClosedByDevice());
}

TEST(EmulatorServer, FolderInUseIsRefusedAndADeadOnesIsTakenOver)
{
    TempDir dir;
    std::string error;
    {
        // The first emulator lives only within this block. Its end releases the folder, which the
        // later parts set up anew.
        CEmulator first(Options(dir));
        ASSERT_TRUE(first.Start(error)) << error;
        CEmulator second(Options(dir));
        EXPECT_FALSE(second.Start(error));
        EXPECT_NE(error.find("in use"), std::string::npos) << error;
        EXPECT_TRUE(std::filesystem::exists(first.DevicePath() / "PIPE00"))
            << "the refused one leaves the live one alone";
    }

    // What a killed emulator leaves: the folder, its sockets' names and an unlocked lock file.
    const auto device = dir.Path() / "bus" / "tavrin-emu";
    // The lock file exists but nobody holds a lock on it, so its presence alone must not count as
    // "in use". A plain file stands in for the socket's name, and starting has to replace it.
    std::filesystem::create_directories(device);
    std::ofstream(device / kLockFileName).put('x');
    std::ofstream(device / "PIPE00").put('x');
    CEmulator third(Options(dir));
    ASSERT_TRUE(third.Start(error)) << error;
    RawPipes host(device);
    ASSERT_TRUE(host.Ok());
    // Stopping removes the folder, so the next part begins with one that holds nothing but the
    // foreign file.
    third.Stop();

    // A folder that is not an emulator's is never touched.
    std::filesystem::create_directories(device);
    std::ofstream(device / "notes.txt") << "mine";
    CEmulator fourth(Options(dir));
    EXPECT_FALSE(fourth.Start(error));
    EXPECT_TRUE(std::filesystem::exists(device / "notes.txt"));
}

TEST(EmulatorServer, RootThatCannotBeUsedIsReportedClearly)
{
    TempDir dir;
    // A regular file takes the place of the root folder.
    std::ofstream(dir.Path() / "file") << "x";
    EmulatorOptions o;
    o.root = dir.Path() / "file";
    CEmulator emu(o);
    std::string error;
    EXPECT_FALSE(emu.Start(error));
    EXPECT_NE(error.find("not usable"), std::string::npos) << error;
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

// Several host processes at once, each reading its own page over and over: a reply that went to
// the wrong process would carry another page's bytes.
TEST(EmulatorServer, RepliesNeverCrossProcesses)
{
    TempDir dir;
    EmulatorOptions options = Options(dir);
    constexpr int kProcesses = 6;
    constexpr int kRounds = 300;
    // The host processes are forked before the emulator starts its thread, so that no lock of
    // another thread can be held in them; they wait on a pipe until the device is there.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // The path is put together from the options because the emulator object does not exist yet at
    // this point.
    const std::filesystem::path device = options.root / options.name;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p)
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it neither returns into the test nor runs destructors
        // and exit handlers inherited from the parent. It also closes its copy of the write end
        // first, since the end of file cannot arrive while any copy is open.
        if (child == 0)
        {
            ::close(go[1]);
            char byte = 0;
            if (::read(go[0], &byte, 1) != 0) // end of file: the device is up
            {
                ::_exit(2);
            }
            RawPipes host(device);
            // Each process gets its own 2 KiB page, four to a window: process 5 uses 0x216800 and
            // fills it with 0x15.
            const std::uint32_t address = 0x206000 + p / 4 * 0x10000 + p % 4 * 0x800;
            std::vector<std::uint8_t> page(2048, static_cast<std::uint8_t>(0x10 + p));
            bool ok = host.Ok() && host.Send(AddressPacket(0x55, address, 32)) && host.Send(page);
            for (int i = 0; ok && i < kRounds; ++i)
            {
                // Comparing the whole page catches a foreign reply as well as a short or missing
                // one.
                ok = host.Send(AddressPacket(0x4A, address, 32)) && host.Receive(2048) == page;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    CEmulator emu(options);
    std::string error;
    // The result is stored and checked only after the write end is closed. An early return here
    // would leave the children waiting on the pipe.
    const bool started = emu.Start(error);
    ::close(go[1]);
    EXPECT_TRUE(started) << error;
    for (pid_t child : children)
    {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << child;
    }
    // A process sends one write and 300 reads, so 6 * 301 = 1806 commands. The page data that
    // follows the write command is not counted.
    EXPECT_EQ(emu.CommandCount(), static_cast<std::uint64_t>(kProcesses * (kRounds + 1)));
}

// One process with two pairs open at once (two threads of a program, say): each write pipe's
// replies go to the read pipe opened just before it, not to the other one.
TEST(EmulatorServer, TwoPairsOfOneProcessKeepTheirOwnReplies)
{
    TempDir dir;
    std::vector<std::string> lines;
    std::mutex linesMutex;
    EmulatorOptions o = Options(dir);
    // The callback can run on the emulator's thread while the test is busy, hence the mutex around
    // the list.
    o.log = [&](const std::string& line)
    {
        std::lock_guard lock(linesMutex);
        lines.push_back(line);
    };
    CEmulator emu(o);
    std::string error;
    ASSERT_TRUE(emu.Start(error)) << error;
    const auto device = emu.DevicePath();
    // Both read pipes are connected before either write pipe, so the pairs are matched in order:
    // the first write pipe with the first read pipe, the second with the second.
    const int readA = device::ConnectSeqPacket(device / "PIPE00");
    const int readB = device::ConnectSeqPacket(device / "PIPE00");
    const int writeA = device::ConnectSeqPacket(device / "PIPE01");
    const int writeB = device::ConnectSeqPacket(device / "PIPE01");
    ASSERT_TRUE(readA >= 0 && readB >= 0 && writeA >= 0 && writeB >= 0);
    const auto status = Packet(0x43);
    const auto chipId = Packet(0x4C, 0x00);
    // Waits up to two seconds and returns -1 if nothing comes, so a reply sent to the wrong pipe
    // fails the test instead of blocking it.
    auto replySize = [](int fd)
    {
        pollfd p{fd, POLLIN, 0};
        std::uint8_t buffer[64];
        return ::poll(&p, 1, 2000) == 1 ? ::recv(fd, buffer, sizeof buffer, 0) : -1;
    };
    ASSERT_EQ(::send(writeA, chipId.data(), chipId.size(), 0), 8);
    // The two commands were chosen for their reply sizes, 2 bytes for the chip id and 5 for the
    // status, so the size alone tells whose reply arrived.
    EXPECT_EQ(replySize(readA), 2);
    ASSERT_EQ(::send(writeB, status.data(), status.size(), 0), 8);
    EXPECT_EQ(replySize(readB), 5);
    for (int fd : {readA, readB, writeA, writeB})
    {
        ::close(fd);
    }
    // Once the emulator has stopped, no further lines can be added to the count.
    emu.Stop();
    std::lock_guard lock(linesMutex);
    EXPECT_EQ(lines.size(), 2u) << "one log line per command";
}

TEST(EmulatorServer, BootLoaderDetachesAndComesBackWhenAsked)
{
    TempDir dir;
    EmulatorOptions o = Options(dir);
    o.reattachAfter = 100ms;
    std::vector<std::string> lines;
    std::mutex linesMutex;
    o.log = [&](const std::string& line)
    {
        std::lock_guard lock(linesMutex);
        lines.push_back(line);
    };
    CEmulator emu(o);
    std::string error;
    ASSERT_TRUE(emu.Start(error)) << error;
    {
        RawPipes host(emu.DevicePath());
        ASSERT_TRUE(host.Send(Packet(0x42, 0x42)));
        // Waiting for the close makes sure the device has gone, so that the attached state seen
        // below is the return.
        EXPECT_TRUE(host.ClosedByDevice());
    }
    ASSERT_TRUE(WaitFor([&] { return emu.IsAttached(); }));
    {
        std::lock_guard lock(linesMutex);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_NE(lines[0].find("boot loader"), std::string::npos) << lines[0];
        // A result of 0 means the line starts with this word, which is stricter than the search in
        // the line before.
        EXPECT_EQ(lines[1].find("detached"), 0u) << lines[1];
        EXPECT_EQ(lines[2].find("attached again"), 0u) << lines[2];
    }
    // The old connection ended with the detach, so the host has to connect again.
    RawPipes again(emu.DevicePath());
    ASSERT_TRUE(again.Send(Packet(0x43)));
    EXPECT_EQ(again.Receive()->size(), 5u);
    EXPECT_FALSE(emu.Finished());
}

TEST(EmulatorServer, DetachWithoutReturnFinishesTheDevice)
{
    TempDir dir;
    EmulatorOptions o = Options(dir);
    o.interpreter.faults.detachAfterCommands = 3;
    CEmulator emu(o);
    std::string error;
    ASSERT_TRUE(emu.Start(error)) << error;
    RawPipes host(emu.DevicePath());
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(host.Send(Packet(0x43)));
        // The third command is still answered; the device detaches after its reply, not in place
        // of it.
        EXPECT_TRUE(host.Receive().has_value()) << i;
    }
    EXPECT_TRUE(host.ClosedByDevice());
    EXPECT_TRUE(WaitFor([&] { return emu.Finished(); }));
    EXPECT_FALSE(std::filesystem::exists(emu.DevicePath()));
}

TEST(EmulatorServer, StateSurvivesARestart)
{
    TempDir dir;
    EmulatorOptions o = Options(dir);
    o.statePath = dir.Path() / "state.bin";
    std::string error;
    {
        CEmulator emu(o);
        ASSERT_TRUE(emu.Start(error)) << error;
        RawPipes host(emu.DevicePath());
        ASSERT_TRUE(host.Send(Packet(0x25, 41)));
        ASSERT_TRUE(host.Receive().has_value());
        // The last value 1 makes this a change of the mode and not a query.
        ASSERT_TRUE(host.Send(Packet(0x24, 0x0F, 1)));
        ASSERT_TRUE(host.Receive().has_value());
        ASSERT_TRUE(host.Send(AddressPacket(0x57, 0x400000, 1)));
        ASSERT_TRUE(host.Send(std::vector<std::uint8_t>(64, 0x3C)));
        ASSERT_TRUE(host.Send(Packet(0x43))); // the write is done once this is answered
        ASSERT_TRUE(host.Receive().has_value());
    }
    // The first emulator saved its state when its block ended; this one loads the same file.
    CEmulator emu(o);
    ASSERT_TRUE(emu.Start(error)) << error;
    const DeviceState s = emu.StateSnapshot();
    EXPECT_EQ(s.eraseCounter, 41u);
    EXPECT_EQ(s.romMode, 0x0F);
    EXPECT_EQ(s.flash[0x400000], 0x3C);
    // One block of 64 bytes was written at 0x400000, so 0x400040 is the first byte after it and
    // must still be erased.
    EXPECT_EQ(s.flash[0x400040], 0xFF);
}

TEST(EmulatorServer, LongRootPathsAreServedThroughTheFolder)
{
    TempDir dir;
    EmulatorOptions o;
    // The two long names push the path beyond the 108 bytes that a Unix socket address can hold on
    // Linux. Only the parent is created here; the last folder is left to the emulator.
    o.root = dir.Path() / std::string(60, 'r') / std::string(60, 's');
    std::filesystem::create_directories(o.root.parent_path());
    CEmulator emu(o);
    std::string error;
    ASSERT_TRUE(emu.Start(error)) << error;
    // A host reaches such a socket through the folder's descriptor too.
    const int dirFd = ::open(emu.DevicePath().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    // This short path leads to the same folder for as long as the descriptor stays open.
    RawPipes host("/proc/self/fd/" + std::to_string(dirFd));
    ASSERT_TRUE(host.Ok());
    ASSERT_TRUE(host.Send(Packet(0x43)));
    EXPECT_EQ(host.Receive()->size(), 5u);
    ::close(dirFd);
}

// The program, run as a child process.
class EmulatorProgram : public ::testing::Test
{
protected:
    const std::string m_program = TAVRIN_EMU_PROGRAM;
    TempDir m_dir;

    // Runs to the end (killed after 10 s: a hang is a failure too): exit status and everything
    // it printed.
    std::pair<int, std::string> Run(const std::string& args)
    {
        const tavrin::testing::ProgramRun run =
            tavrin::testing::RunProgram("timeout -s KILL 10 " + m_program + " " + args);
        // Both output streams are joined, so a test can look for a message without caring which
        // one carried it.
        return {run.status, run.out + run.err};
    }

    // Serves in the background until SIGTERM; returns the exit status then.
    int ServeUntilTerminated(std::vector<std::string> args)
    {
        const auto root = m_dir.Path() / "bus";
        // The program's path has to come first in the list, followed by the root, with the
        // caller's arguments after them.
        args.insert(args.begin(), {m_program, "--root", root.string()});
        tavrin::testing::SpawnedProgram emulator(args);
        EXPECT_TRUE(emulator.Started());
        EXPECT_TRUE(
            WaitFor([&] { return std::filesystem::exists(root / "tavrin-emu" / "PIPE01"); }));
        // The signal is sent only after PIPE01 has appeared, so it reaches a program that has set
        // up its device folder.
        emulator.Signal(SIGTERM);
        const std::optional<int> status = emulator.WaitExit(std::chrono::seconds(10));
        EXPECT_FALSE(std::filesystem::exists(root / "tavrin-emu")) << "the folder is removed";
        // A program that has not ended within ten seconds yields -1, which no caller expects.
        return status.value_or(-1);
    }
};

TEST_F(EmulatorProgram, StopsCleanlyAndRefusesClearly)
{
    // The exit status tells the outcomes apart: 0 for success, 2 for arguments that are not
    // accepted, 1 for a start that fails.
    EXPECT_EQ(Run("--help").first, 0);
    EXPECT_EQ(Run("--bogus").first, 2);
    EXPECT_EQ(Run("--timing fast").first, 2);
    EXPECT_EQ(Run("--usb-name " + std::string(60, 'n')).first, 2) << "names that do not fit";
    std::ofstream(m_dir.Path() / "file") << "x";
    const auto [status, text] = Run("--memory-only --root " + (m_dir.Path() / "file").string());
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("not usable"), std::string::npos) << text;
    EXPECT_EQ(ServeUntilTerminated({"--memory-only"}), 0);
}

// Paths and files that once crashed or hung the program: each is refused with its reason.
TEST_F(EmulatorProgram, BadRootsNamesAndStateFilesAreRefusedNotCrashedOrHungOn)
{
    const auto root = m_dir.Path() / "bus";
    const auto open = m_dir.Path() / "open";
    std::filesystem::create_directory(open);
    // Access for everybody makes the root unacceptable, and the message must name the command that
    // puts it right.
    std::filesystem::permissions(open, std::filesystem::perms::all);
    // The link points to itself, so resolving it can never reach a folder.
    std::filesystem::create_symlink(m_dir.Path() / "loop", m_dir.Path() / "loop");
    // Opening a FIFO for reading normally blocks until a writer appears, so the file type has to
    // be noticed before that.
    ASSERT_EQ(::mkfifo((m_dir.Path() / "fifo").c_str(), 0600), 0);
    const struct
    {
        std::string args;
        std::string says;
    } cases[] = {
        {"--memory-only --root " + root.string() + " --name " + std::string(256, 'n'),
         "at most 255"},
        {"--root " + root.string() + " --state " + (m_dir.Path() / "fifo").string(),
         "is not a regular file"},
        {"--memory-only --root " + open.string(), "chmod 700 " + open.string()},
        {"--memory-only --root " + (m_dir.Path() / "loop").string(), "not usable"},
        {"--memory-only --root " + (m_dir.Path() / std::string(300, 'x')).string(), "not usable"},
    };
    for (const auto& c : cases)
    {
        const auto [status, text] = Run(c.args);
        // A crash, or the kill after ten seconds, would give a status other than 1, so this also
        // rules out both.
        EXPECT_EQ(status, 1) << c.args.substr(0, 80) << "\n" << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

TEST_F(EmulatorProgram, LoadsImagesIntoTheStateAndExportsThem)
{
    const auto state = (m_dir.Path() / "state.bin").string();
    std::vector<std::uint8_t> rom(0x20000), sram(0x8000);
    for (std::size_t i = 0; i < rom.size(); ++i)
    {
        // The pattern changes from byte to byte, so an image stored at a shifted position would
        // not compare equal.
        rom[i] = static_cast<std::uint8_t>(i * 3);
    }
    for (std::size_t i = 0; i < sram.size(); ++i)
    {
        sram[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    ASSERT_TRUE(tavrin::testing::WriteFileBytes(m_dir.Path() / "rom.bin", rom));
    ASSERT_TRUE(tavrin::testing::WriteFileBytes(m_dir.Path() / "save.srm", sram));

    // Loading and serving happen in one run; the state file it leaves on SIGTERM is what the
    // export below reads.
    EXPECT_EQ(ServeUntilTerminated({"--state", state, "--load-flash",
                                    (m_dir.Path() / "rom.bin").string() + "@0x400000",
                                    "--load-sram", (m_dir.Path() / "save.srm").string()}),
              0);
    const auto flashOut = m_dir.Path() / "flash.out";
    const auto sramOut = m_dir.Path() / "sram.out";
    // With export options the program ends by itself, so it runs to completion here and needs no
    // signal.
    ASSERT_EQ(Run("--state " + state + " --export-flash " + flashOut.string() + " --export-sram " +
                  sramOut.string())
                  .first,
              0);
    const std::vector<std::uint8_t> flash = tavrin::testing::ReadFileBytes(flashOut);
    ASSERT_EQ(flash.size(), kFlashBytes);
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), flash.begin() + 0x400000));
    // These are the bytes just before and just after the image: 0x400000 + 0x20000 = 0x420000.
    // Both must still be erased.
    EXPECT_EQ(flash[0x3FFFFF], 0xFF);
    EXPECT_EQ(flash[0x420000], 0xFF);
    EXPECT_EQ(tavrin::testing::ReadFileBytes(sramOut), sram);

    // An image that does not fit is refused before anything is served.
    const auto [status, text] =
        Run("--state " + state + " --load-flash " + (m_dir.Path() / "rom.bin").string() +
            "@0x7F0000 --root " + (m_dir.Path() / "bus").string());
    // The image would end at 0x7F0000 + 0x20000 = 0x810000, beyond the end of the flash.
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("does not fit"), std::string::npos) << text;
}

} // namespace
} // namespace tavrin::emu
