// SPDX-License-Identifier: GPL-3.0-or-later
// The fault matrix's operations and the outcome each fault must give them, shared by the
// matrix over the socket bus, its tavrin rows over USB and the matrix through Quorvel's pages
// (whose pages run the same operations and take their rows from here).
#pragma once

#include "device/command_packet.h"
#include "fault_kinds.h"
#include "support/file_bytes.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tavrin::reliability
{

// Short time-outs so that a cell that waits for a reply costs about a second, not five.
inline constexpr int kReadTimeoutMs = 1000;
inline constexpr int kErasePollMs = 10;
// Longest a cell may take: a few read time-outs and one erase wait, with room for a slow
// machine under sanitizers. Beyond it the operation counts as hung.
inline constexpr auto kCellBound = std::chrono::seconds(30);
inline constexpr std::uint32_t kCounterBefore = 41;
inline constexpr std::size_t kSramBytes = 0x8000;
inline constexpr std::size_t kDownloadBytes = 0x400000; // QIRO's download: the first chip
inline constexpr std::size_t kErasedFlashBytes = 0x10000;

inline const std::string kSamples = TAVRIN_BINARY_DIR "/samples/";

enum class Op
{
    Info,
    WriteSingle,
    WriteMenu,
    WriteMenuVerify,
    SramRead,
    SramWrite,
    QiroUpload,
    QiroDownload,
    BackupRead,
    BackupWrite,
};

struct OpInfo
{
    Op op;
    const char* name;
    std::uint8_t keyOpcode; // the reply the no-reply and short-reply faults take away
    bool ownsFlash;         // may change the flash (and the erase counter, the mode)
    bool ownsSram;          // may change the Save RAM
};

inline constexpr OpInfo kOps[] = {
    {Op::Info, "tavrin info", device::kOpQueryIdentity, false, false},
    {Op::WriteSingle, "tavrin write --single", device::kOpGetStatus, true, false},
    {Op::WriteMenu, "tavrin write (menu)", device::kOpGetStatus, true, false},
    {Op::WriteMenuVerify, "tavrin write --verify (menu)", device::kOpGetStatus, true, false},
    {Op::SramRead, "QIRO Save RAM dump", device::kOpReadSaveRam, false, false},
    {Op::SramWrite, "QIRO Save RAM write", device::kOpWriteSaveRam, false, true},
    {Op::QiroUpload, "QIRO upload", device::kOpReadFlash, true, false},
    {Op::QiroDownload, "QIRO download", device::kOpReadFlash, false, false},
    {Op::BackupRead, "tavrin sram-read --all", device::kOpReadSaveRam, false, false},
    {Op::BackupWrite, "tavrin sram-write --all --verify", device::kOpReadSaveRam, false, true},
};

// What a cell must end with: success or failure, and a text its output must hold. A known
// cell is one whose behaviour is kept from the original tool and reported: it runs with a short
// read time-out and is shown, but only its success or failure is checked.
struct Expected
{
    bool ok;
    const char* text;
    bool known = false;
};

inline constexpr const char* kInfoOk = "Erase counter";
inline constexpr const char* kWriteOk = "Device content";
inline constexpr const char* kNotRun = nullptr; // the operation has no such phase
inline constexpr const char* kIdentity = "the device did not answer the identity query";
inline constexpr const char* kErasing = "Erasing content error!";
// Flash writes get no reply, so the host learns of a detach at a later packet, how much later
// depends on how far it ran ahead into the socket's buffer.
inline constexpr const char* kWriteErrorAnyPacket = "Write error: Packet: 0x";
// The same for a verified write: the first packet read back after the detach fails.
inline constexpr const char* kReadBackErrorAnyPacket = "Read back error: Packet: 0x";
inline constexpr const char* kBackup = "Save RAM backup failed, nothing was erased";
inline constexpr const char* kSectors = "Sectors Detection Error!";
inline constexpr const char* kUploadOk = "Write OK!";
inline constexpr const char* kDownloadFailed = "the file was not written!";
inline constexpr const char* kCantRead = "Can't read page!";
inline constexpr const char* kCantVerify = "Can't verify page!";
inline constexpr const char* kReadDone = "Read complite...";
inline constexpr const char* kWriteDone = "Write complite...";
inline constexpr int kKnownReadTimeoutMs = 50;

// Rows in kOps order, columns in kFaults order.
inline constexpr std::size_t kFaultCount = std::size(kFaults);
inline const Expected kExpected[std::size(kOps)][kFaultCount] = {
    // clang-format off
    // no reply, short reply, flipped byte, endless erase, detach erase, detach write, detach sram, no chip 1, unknown id
    /* info */ {{false, kIdentity}, {false, kIdentity}, {true, kInfoOk}, {true, kInfoOk}, {true, kNotRun}, {true, kNotRun}, {true, kNotRun}, {true, kInfoOk}, {true, kInfoOk}},
    /* single */ {{false, kErasing}, {false, kErasing}, {true, kWriteOk}, {false, kErasing}, {false, kErasing}, {false, kWriteErrorAnyPacket}, {false, kBackup}, {false, kSectors}, {false, kSectors}},
    /* menu */ {{false, kErasing}, {false, kErasing}, {true, kWriteOk}, {false, kErasing}, {false, kErasing}, {false, kWriteErrorAnyPacket}, {false, kBackup}, {false, kSectors}, {false, kSectors}},
    /* verify */ {{false, kErasing}, {false, kErasing}, {false, "Verify error: Packet: 0x000000, Addr:0x0100"}, {false, kErasing}, {false, kErasing}, {false, kReadBackErrorAnyPacket}, {false, kBackup}, {false, kSectors}, {false, kSectors}},
    /* dump */ {{false, "Error reading!", true}, {true, "", true}, {true, ""}, {true, ""}, {true, kNotRun}, {true, kNotRun}, {false, "Error reading!"}, {true, ""}, {true, ""}},
    /* sram write */ {{true, ""}, {true, ""}, {true, ""}, {true, ""}, {true, kNotRun}, {true, kNotRun}, {false, "Writen bytes: 0x0000"}, {true, ""}, {true, ""}},
    /* upload */ {{false, "Write with errors"}, {false, "Error AT:"}, {false, "pos 0x100, 02!=03"}, {true, kUploadOk}, {true, kNotRun}, {false, "Write with errors"}, {true, kNotRun}, {true, kUploadOk}, {true, kUploadOk}},
    /* download */ {{false, kDownloadFailed}, {false, kDownloadFailed}, {true, ""}, {true, ""}, {true, kNotRun}, {true, kNotRun}, {true, kNotRun}, {true, ""}, {true, ""}},
    /* backup read */ {{false, kCantRead}, {false, kCantRead}, {true, kReadDone}, {true, kReadDone}, {true, kNotRun}, {true, kNotRun}, {false, kCantRead}, {true, kReadDone}, {true, kReadDone}},
    /* backup write */ {{false, kCantVerify}, {false, kCantVerify}, {true, kWriteDone}, {true, kWriteDone}, {true, kNotRun}, {true, kNotRun}, {false, kCantVerify}, {true, kWriteDone}, {true, kWriteDone}},
    // clang-format on
};

// The tavrin command line of a tavrin row, with the user's files in home.
inline std::string TavrinArgs(Op op, const std::filesystem::path& home)
{
    switch (op)
    {
    case Op::Info:
        return "info";
    case Op::WriteSingle:
        return "write --single " + kSamples + "lorom-sample.smc";
    case Op::WriteMenu:
        return "write " + kSamples + "hirom-sample.smc " + kSamples + "lorom-sample.smc";
    case Op::WriteMenuVerify:
        return "write --verify " + kSamples + "hirom-sample.smc " + kSamples + "lorom-sample.smc";
    case Op::BackupRead:
        return "sram-read --all " + (home / "game.srm").string();
    default:
        return "sram-write --all --verify " + (home / "sample.srm").string();
    }
}

// What every cell that is not a known one must show: its outcome and message within the bound,
// and the parts of the device the operation does not own as they were.
inline void CheckCell(const OpInfo& op, const Expected& expected, bool ok, const std::string& text,
                      std::chrono::milliseconds took, const emu::DeviceState& before,
                      const emu::DeviceState& after)
{
    EXPECT_LT(took, kCellBound) << "the operation hung";
    EXPECT_EQ(ok, expected.ok) << text;
    if (expected.text != nullptr)
    {
        EXPECT_NE(text.find(expected.text), std::string::npos) << text;
    }
    if (!op.ownsFlash)
    {
        EXPECT_TRUE(after.flash == before.flash) << "the flash is as it was";
        EXPECT_EQ(after.eraseCounter, before.eraseCounter);
        EXPECT_EQ(after.romMode, before.romMode);
    }
    if (!op.ownsSram)
    {
        EXPECT_TRUE(after.sram == before.sram) << "the Save RAM is as it was";
    }
}

// What one run of an operation gave.
struct Outcome
{
    bool ok = false;
    std::string text; // what the user was told
    std::chrono::milliseconds took{0};
};

// The emulator of a cell, with the log of the commands it served (each line without its
// host part), from which the healthy run tells where each phase starts.
class MatrixEmulator
{
public:
    // Stops the emulator there was, if any, and starts one with options.
    void Start(emu::EmulatorOptions options)
    {
        m_emulator.reset();
        {
            std::lock_guard lock(m_logMutex);
            m_log.clear();
        }
        options.log = [this](const std::string& line)
        {
            std::lock_guard lock(m_logMutex);
            const std::size_t colon = line.find(": ");
            m_log.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
        };
        m_emulator = std::make_unique<emu::CEmulator>(std::move(options));
        std::string error;
        ASSERT_TRUE(m_emulator->Start(error)) << error;
    }
    void Stop() { m_emulator.reset(); }

    std::vector<std::string> Log()
    {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }
    emu::DeviceState State() const { return m_emulator->StateSnapshot(); }

private:
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
    // After the log it writes to: destroyed first.
    std::unique_ptr<emu::CEmulator> m_emulator;
};

// The row of an operation in the table.
inline std::span<const Expected, kFaultCount> ExpectedRow(Op op)
{
    const auto at = std::find_if(std::begin(kOps), std::end(kOps),
                                 [op](const OpInfo& info) { return info.op == op; });
    return kExpected[at - std::begin(kOps)];
}

// One cell of the Markdown table: the outcome, what was shown (one line, cut) and the time.
inline std::string MarkdownCell(const Outcome& outcome, std::string shown, bool known = false)
{
    std::replace(shown.begin(), shown.end(), '|', '/');
    if (shown.size() > 60)
        shown = shown.substr(0, 57) + "...";
    return std::string(known ? " known: " : " ") + (outcome.ok ? "ok" : "fails") + ": " +
           (shown.empty() ? "(nothing shown)" : shown) +
           (known ? "" : " (" + std::to_string(outcome.took.count()) + " ms)") + " |";
}

// Every fault against one operation: each fault the operation has a phase for is set on a
// fresh emulator's options and handed to runCell(expected, options), which runs the cell,
// checks it and gives its Markdown cell; the others must be expected not to run ("—"). The
// healthy run's command log says where each phase starts. Gives the row's Markdown line.
template <class RunCell>
std::string RunMatrixRow(const std::string& name, std::uint8_t keyOpcode,
                         std::span<const Expected, kFaultCount> expectedRow,
                         const std::vector<std::string>& cleanLog, RunCell&& runCell)
{
    std::string markdown = "| " + name + " |";
    for (std::size_t column = 0; column < kFaultCount; ++column)
    {
        const FaultInfo& fault = kFaults[column];
        const Expected& expected = expectedRow[column];
        SCOPED_TRACE(name + " x " + fault.name);
        emu::EmulatorOptions options;
        if (!ApplyFault(fault, keyOpcode, cleanLog, options))
        {
            EXPECT_EQ(expected.text, kNotRun) << "the operation has this phase";
            markdown += " — |";
            continue;
        }
        markdown += runCell(expected, std::move(options));
    }
    return markdown;
}

// Prints a row and, with TAVRIN_FAULT_MATRIX_OUT set, appends it there, after the table's head
// (first column named firstColumn, then the faults) when it is the first row.
inline void PutMatrixRow(std::size_t row, const char* firstColumn, const std::string& markdown)
{
    std::string lines;
    if (row == 0)
    {
        lines = std::string("| ") + firstColumn + " |";
        std::string rule = "|---|";
        for (const FaultInfo& f : kFaults)
        {
            lines += std::string(" ") + f.name + " |";
            rule += "---|";
        }
        lines += "\n" + rule + "\n";
    }
    lines += markdown + "\n";
    if (const char* out = std::getenv("TAVRIN_FAULT_MATRIX_OUT"))
        std::ofstream(out, std::ios::app) << lines;
    std::cout << lines;
}

// Test names of the rows, by their index in kOps.
inline std::string RowName(const ::testing::TestParamInfo<std::size_t>& param)
{
    static const char* const kRowNames[] = {
        "Info",      "WriteSingle", "WriteMenu",    "WriteMenuVerify", "SramRead",
        "SramWrite", "QiroUpload",  "QiroDownload", "BackupRead",      "BackupWrite"};
    return kRowNames[param.param];
}

} // namespace tavrin::reliability
