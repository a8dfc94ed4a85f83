// SPDX-License-Identifier: GPL-3.0-or-later
// The fault matrix's tavrin rows over USB: every emulator fault through tavrin-emu-usb and real
// libusb must end as over the socket bus (outcome, message, bound time, the device's parts the
// operation does not own and the user's files untouched), and so must an unplug mid-erase,
// mid-write and mid-Save-RAM. The socket bus stays empty.
#include "emulator/state_file.h"
#include "fault_kinds.h"
#include "fault_matrix_table.h"
#include "support/file_bytes.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>

namespace tavrin::reliability
{
namespace
{

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The unplug columns, each struck where the detach fault of the same phase strikes.
struct UnplugColumn
{
    const char* name;
    // The detach fault whose phase gives the strike point in FaultOptions and whose table column
    // gives the expected result in ExpectedOverUsb.
    Fault sameAs;
};
constexpr UnplugColumn kUnplugs[] = {
    {"unplug mid-erase", Fault::DetachMidErase},
    {"unplug mid-write", Fault::DetachMidWrite},
    {"unplug mid-Save-RAM", Fault::DetachMidSram},
};

// The column number is the fault's position in kFaults, so the columns of kExpected must keep the
// order of kFaults. The fault must be listed there: a miss would give an index one past the last
// column.
Expected ExpectedOverUsb(std::size_t row, Fault fault)
{
    const auto column = static_cast<std::size_t>(
        std::find_if(std::begin(kFaults), std::end(kFaults),
                     [&](const FaultInfo& f) { return f.fault == fault; }) -
        std::begin(kFaults));
    return kExpected[row][column];
}

// The unsigned parameter matters: a std::uint8_t opcode streamed as it is would print as a
// character. 32 gives "0x20".
std::string Hex(unsigned value)
{
    std::ostringstream s;
    s << "0x" << std::hex << value;
    return s.str();
}

// One operation with a home folder of its own. The emulated device lives in state.bin between
// runs, so a second Run on the same cell starts from whatever the first one left, while Before()
// keeps the state from the start.
class UsbCell
{
public:
    explicit UsbCell(const OpInfo& op) : m_op(op)
    {
        std::filesystem::create_directories(Home() / "backups");
        // CheckUserFiles compares game.srm with these exact 300 bytes, so a file that was cut
        // short or partly overwritten matches neither outcome it accepts.
        m_oldBackup = Bytes(300, 0xD2);
        EXPECT_TRUE(testing::WriteFileBytes(Home() / "game.srm", m_oldBackup));
        Bytes sample(kSramBytes);
        for (std::size_t i = 0; i < sample.size(); ++i)
            sample[i] = static_cast<std::uint8_t>(i * 3 + 1);
        EXPECT_TRUE(testing::WriteFileBytes(Home() / "sample.srm", sample));

        emu::DeviceState state;
        // Flash below kErasedFlashBytes keeps DeviceState's default. Above it each byte is i * 7
        // cut to 8 bits (i = 37 gives 259, stored as 3), so an erase or write that strays there
        // shows up in the comparison.
        for (std::size_t i = kErasedFlashBytes; i < state.flash.size(); ++i)
            state.flash[i] = static_cast<std::uint8_t>(i * 7);
        for (std::size_t i = 0; i < state.sram.size(); ++i)
            state.sram[i] = static_cast<std::uint8_t>(i * 13 + 5);
        state.eraseCounter = kCounterBefore;
        std::string error;
        EXPECT_TRUE(emu::SaveState(StatePath(), state, error)) << error;
        // Kept in memory because the runs work on the state file; After() reads that file again.
        m_before = state;
    }

    std::filesystem::path Home() const { return m_dir.Path(); }
    std::filesystem::path StatePath() const { return Home() / "state.bin"; }
    const emu::DeviceState& Before() const { return m_before; }

    // Call it once Run has returned. A failed load is reported with EXPECT, since ASSERT cannot be
    // used in a function that returns a value, and the state is still returned.
    emu::DeviceState After() const
    {
        emu::DeviceState state;
        std::string error;
        EXPECT_EQ(emu::LoadState(StatePath(), state, error), emu::LoadResult::Loaded) << error;
        return state;
    }

    // The operation inside tavrin-emu-usb with these options; ok, text and time as it ended.
    struct Outcome
    {
        bool ok = false;
        std::string text;
        std::string emulatorLog;
        std::chrono::milliseconds took{0};
    };
    // Builds one shell line: env drops the caller's device settings and points every folder below
    // Home(), timeout limits the whole run to 120 seconds, and the emulator gets the tool's
    // command line after "--". TAVRIN_EMU_USB and TAVRIN_CLI are string literals joined to their
    // neighbours at compile time.
    Outcome Run(const std::string& emulatorOptions) const
    {
        const std::string args = TavrinArgs(m_op.op, Home());
        const std::string home = Home().string();
        // The measured time covers starting the shell line, the emulator and the tool, not just
        // the operation.
        const auto start = Clock::now();
        const auto run = testing::RunProgram(
            "env -u TAVRIN_DEVICE -u TAVRIN_USB_IDS HOME=" + home + " XDG_CONFIG_HOME=" + home +
            " XDG_DATA_HOME=" + home + "/data XDG_RUNTIME_DIR=" + home + "/run TAVRIN_DEVICE_DIR=" +
            home + "/bus TAVRIN_READ_TIMEOUT_MS=" + std::to_string(kReadTimeoutMs) +
            " TAVRIN_ERASE_POLL_MS=" + std::to_string(kErasePollMs) +
            " TAVRIN_SRAM_BACKUP_DIR=" + home + "/backups timeout 120 " TAVRIN_EMU_USB " --state " +
            StatePath().string() + " " + emulatorOptions + " -- " TAVRIN_CLI " " + args);
        Outcome outcome;
        outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        // timeout exits with 124 when its limit is reached, so a hung run counts as a failed one.
        outcome.ok = run.status == 0;
        outcome.text = run.out;
        // The emulator's lines go to standard error beside the tool's.
        std::istringstream err(run.err);
        for (std::string line; std::getline(err, line);)
        {
            // The prefix is 16 characters long, counting the space, and substr(16) cuts exactly
            // that. All other lines join the tool's text, where the expected message is looked
            // for.
            if (line.starts_with("tavrin-emu-usb: "))
                outcome.emulatorLog += line.substr(16) + "\n";
            else
                outcome.text += line + "\n";
        }
        return outcome;
    }

    // Takes the device state from after the run, because a newly written game.srm must equal the
    // Save RAM as the device ended up with it.
    void CheckUserFiles(const emu::DeviceState& after) const
    {
        // "run": the runtime folder, where the USB session's lock file lives.
        const std::vector<std::string> allowed{"backups",    "data",      "game.srm",      "run",
                                               "sample.srm", "state.bin", "state.bin.lock"};
        for (const auto& entry : std::filesystem::directory_iterator(Home()))
        {
            // TAVRIN_DEVICE_DIR points at "bus", which is missing from the allowed names, so the
            // folder's mere presence fails the check.
            const std::string name = entry.path().filename().string();
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end())
                << name << ": nothing else beside the user's files (the socket bus unused)";
        }
        const Bytes backup = tavrin::testing::ReadFileBytes(Home() / "game.srm");
        // The size is tested before the bytes: std::equal over an empty file would be true, and a
        // longer one would read past the Save RAM.
        EXPECT_TRUE(backup == m_oldBackup ||
                    (backup.size() == kSramBytes &&
                     std::equal(backup.begin(), backup.end(), after.sram.begin())))
            << "the Save RAM file is the old one or the whole Save RAM";
        // The constructor made this folder, so it can be listed. An empty one passes, since a run
        // need not have made a backup.
        for (const auto& entry : std::filesystem::directory_iterator(Home() / "backups"))
        {
            EXPECT_TRUE(entry.path().extension() == ".srm") << entry.path();
            EXPECT_EQ(std::filesystem::file_size(entry.path()), kSramBytes)
                << "a Save RAM backup is whole";
        }
    }

private:
    OpInfo m_op;
    testing::TempDir m_dir;
    Bytes m_oldBackup;
    emu::DeviceState m_before;
};

// The emulator's command lines, without the USB events, as the socket matrix logs them.
std::vector<std::string> CommandLog(const std::string& log)
{
    // Expects the log as Run leaves it, with the emulator's prefix already cut. Of four lines, two
    // beginning with "usb: ", two remain, so USB events do not shift the command counts.
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (!line.starts_with("usb: "))
            lines.push_back(line);
    return lines;
}

// The tavrin-emu-usb options that set a fault; empty when the operation has no such phase.
std::optional<std::string> FaultOptions(Fault fault, bool unplug, std::uint8_t keyOpcode,
                                        const std::vector<std::string>& cleanLog)
{
    // Faults with a phase are placed by counting the commands of the clean run up to that phase: a
    // count of 7 gives "--detach-after 7", or "--unplug-after 7" for an unplug. Faults without a
    // phase fall through to the switch.
    for (const FaultInfo& f : kFaults)
    {
        if (f.fault != fault || !f.phase)
            continue;
        const auto n = CommandsUpTo(cleanLog, f.phase);
        if (!n)
            return std::nullopt;
        return (unplug ? "--unplug-after " : "--detach-after ") + std::to_string(*n);
    }
    switch (fault)
    {
    case Fault::NoReply:
        return "--no-reply " + Hex(keyOpcode);
    case Fault::ShortReply:
        return "--short-reply " + Hex(keyOpcode);
    case Fault::FlippedByte:
        return "--flip-byte " + Hex(kFlipAddress);
    case Fault::EndlessErase:
        return std::string("--erase-never-completes");
    case Fault::NoSecondChip:
        return std::string("--chip1 none");
    // Any fault with neither a phase nor a case above lands here, so a new one in kFaults needs
    // its own case.
    default:
        return std::string("--chip0 0x1234");
    }
}

// The parameter is a row number that must mean the same operation in kOps and kExpected.
class UsbFaultMatrix : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(UsbFaultMatrix, EveryFaultEndsAsOverTheSocketBus)
{
    const std::size_t row = GetParam();
    const OpInfo& op = kOps[row];

    std::vector<std::string> cleanLog;
    {
        // The clean run has to succeed first: its log places every fault that has a phase, so the
        // ASSERTs stop the test here instead of striking at wrong points.
        UsbCell cell(op);
        const auto clean = cell.Run("--verbose");
        ASSERT_TRUE(clean.ok) << clean.text << clean.emulatorLog;
        cleanLog = CommandLog(clean.emulatorLog);
        ASSERT_FALSE(cleanLog.empty());
    }

    struct Column
    {
        std::string name;
        Fault fault;
        bool unplug;
    };
    std::vector<Column> columns;
    for (const FaultInfo& f : kFaults)
        columns.push_back({f.name, f.fault, false});
    for (const UnplugColumn& u : kUnplugs)
        columns.push_back({u.name, u.sameAs, true});

    for (const Column& column : columns)
    {
        SCOPED_TRACE(std::string(op.name) + " x " + column.name);
        const Expected expected = ExpectedOverUsb(row, column.fault);
        const auto options = FaultOptions(column.fault, column.unplug, op.keyOpcode, cleanLog);
        if (!options)
        {
            // The log and the table must agree: a phase the clean run never reached has to be
            // marked kNotRun.
            EXPECT_EQ(expected.text, kNotRun) << "the operation has this phase";
            continue;
        }
        // A fresh cell for each column, so damage from one fault cannot reach the next.
        UsbCell cell(op);
        const auto outcome = cell.Run(*options);
        // Read before the second run below, which works on the same state file.
        const emu::DeviceState after = cell.After();
        const emu::DeviceState& before = cell.Before();
        CheckCell(op, expected, outcome.ok, outcome.text, outcome.took, before, after);
        cell.CheckUserFiles(after);

        // Same cell, no fault options: the operation must succeed on the device and files just as
        // the fault left them.
        const auto again = cell.Run("");
        EXPECT_TRUE(again.ok) << "after the fault: " << again.text;
        std::cout << op.name << " x " << column.name << ": " << (outcome.ok ? "ok" : "fails")
                  << " (" << outcome.took.count() << " ms)\n";
    }
}

// The tavrin rows; QIRO's console runs in-process and has no USB of its own to test here.
INSTANTIATE_TEST_SUITE_P(TavrinOperations, UsbFaultMatrix,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{2},
                                           std::size_t{3}, std::size_t{8}, std::size_t{9}),
                         RowName);

} // namespace
} // namespace tavrin::reliability
