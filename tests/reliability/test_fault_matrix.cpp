// SPDX-License-Identifier: GPL-3.0-or-later
// Every fault the emulator injects against every operation, end to end: the tavrin program for
// info, the content writes and the Save RAM transfers, QIRO's console core for its own. Each cell
// must end within its bound with the expected outcome, leave the user's files whole (the old
// file or a complete new one, no temporary file), leave the parts of the device the operation
// does not own as they were, and the tool must work again on a healthy device afterwards.
// With TAVRIN_FAULT_MATRIX_OUT set, each operation's row is appended there as a Markdown line.
#include "console_commands.h"
#include "console_fakes.h"
#include "emulator/emulator.h"
#include "fault_kinds.h"
#include "settings/settings.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>

namespace tavrin::reliability
{
namespace
{

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using tavrin::testing::ScopedSetting;
using tavrin::testing::TempDir;

// Short time-outs so that a cell that waits for a reply costs about a second, not five.
constexpr int kReadTimeoutMs = 1000;
constexpr int kErasePollMs = 10;
// Longest a cell may take: a few read time-outs and one erase wait, with room for a slow
// machine under sanitizers. Beyond it the operation counts as hung.
constexpr auto kCellBound = std::chrono::seconds(30);
constexpr std::uint32_t kCounterBefore = 41;
constexpr std::size_t kSramBytes = 0x8000;
constexpr std::size_t kDownloadBytes = 0x400000; // QIRO's download: the first chip
constexpr std::size_t kErasedFlashBytes = 0x10000;

const std::string kSamples = TAVRIN_BINARY_DIR "/samples/";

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

constexpr OpInfo kOps[] = {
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

constexpr const char* kInfoOk = "Erase counter";
constexpr const char* kWriteOk = "Device content";
constexpr const char* kNotRun = nullptr; // the operation has no such phase
constexpr const char* kIdentity = "the device did not answer the identity query";
constexpr const char* kErasing = "Erasing content error!";
// Flash writes get no reply, so the host learns of a detach at a later packet, how much later
// depends on how far it ran ahead into the socket's buffer.
constexpr const char* kWriteErrorAnyPacket = "Write error: Packet: 0x";
constexpr const char* kBackup = "Save RAM backup failed, nothing was erased";
constexpr const char* kSectors = "Sectors Detection Error!";
constexpr const char* kUploadOk = "Write OK!";
constexpr const char* kDownloadFailed = "the file was not written!";
constexpr const char* kCantRead = "Can't read page!";
constexpr const char* kCantVerify = "Can't verify page!";
constexpr const char* kReadDone = "Read complite...";
constexpr const char* kWriteDone = "Write complite...";
constexpr int kKnownReadTimeoutMs = 50;

// Rows in kOps order, columns in kFaults order.
const Expected kExpected[std::size(kOps)][std::size(kFaults)] = {
    // clang-format off
    // no reply, short reply, flipped byte, endless erase, detach erase, detach write, detach sram, no chip 1, unknown id
    /* info */ {{false, kIdentity}, {false, kIdentity}, {true, kInfoOk}, {true, kInfoOk}, {true, kNotRun}, {true, kNotRun}, {true, kNotRun}, {true, kInfoOk}, {true, kInfoOk}},
    /* single */ {{false, kErasing}, {false, kErasing}, {true, kWriteOk}, {false, kErasing}, {false, kErasing}, {false, kWriteErrorAnyPacket}, {false, kBackup}, {false, kSectors}, {false, kSectors}},
    /* menu */ {{false, kErasing}, {false, kErasing}, {true, kWriteOk}, {false, kErasing}, {false, kErasing}, {false, kWriteErrorAnyPacket}, {false, kBackup}, {false, kSectors}, {false, kSectors}},
    /* verify */ {{false, kErasing}, {false, kErasing}, {false, "Verify error: Packet: 0x000000, Addr:0x0100"}, {false, kErasing}, {false, kErasing}, {false, "Read back error: Packet: 0x000000!"}, {false, kBackup}, {false, kSectors}, {false, kSectors}},
    /* dump */ {{false, "Error reading!", true}, {true, "", true}, {true, ""}, {true, ""}, {true, kNotRun}, {true, kNotRun}, {false, "Error reading!"}, {true, ""}, {true, ""}},
    /* sram write */ {{true, ""}, {true, ""}, {true, ""}, {true, ""}, {true, kNotRun}, {true, kNotRun}, {false, "Writen bytes: 0x0000"}, {true, ""}, {true, ""}},
    /* upload */ {{false, "Write with errors"}, {false, "Error AT:"}, {false, "pos 0x100, 02!=03"}, {true, kUploadOk}, {true, kNotRun}, {false, "Write with errors"}, {true, kNotRun}, {true, kUploadOk}, {true, kUploadOk}},
    /* download */ {{false, kDownloadFailed}, {false, kDownloadFailed}, {true, ""}, {true, ""}, {true, kNotRun}, {true, kNotRun}, {true, kNotRun}, {true, ""}, {true, ""}},
    /* backup read */ {{false, kCantRead}, {false, kCantRead}, {true, kReadDone}, {true, kReadDone}, {true, kNotRun}, {true, kNotRun}, {false, kCantRead}, {true, kReadDone}, {true, kReadDone}},
    /* backup write */ {{false, kCantVerify}, {false, kCantVerify}, {true, kWriteDone}, {true, kWriteDone}, {true, kNotRun}, {true, kNotRun}, {false, kCantVerify}, {true, kWriteDone}, {true, kWriteDone}},
    // clang-format on
};

Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> Names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    if (std::filesystem::exists(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What one run of an operation gave.
struct Outcome
{
    bool ok = false;
    std::string text; // what the user was told
    std::chrono::milliseconds took{0};
};

class Cell
{
public:
    explicit Cell(const OpInfo& op)
        : m_op(op), m_device(settings::kDeviceDir, Bus().string()),
          m_timeout(settings::kReadTimeoutMs, std::to_string(kReadTimeoutMs))
    {
        std::filesystem::create_directories(Home() / "backups");
        // Files the operation reads or replaces, there before it runs.
        m_oldDump = Bytes(100, 0xD0);
        m_oldDownload = Bytes(200, 0xD1);
        WriteFile(Home() / "temp2.bin", m_oldDump);
        WriteFile(Home() / "download.bin", m_oldDownload);
        m_oldBackup = Bytes(300, 0xD2);
        WriteFile(Home() / "game.srm", m_oldBackup);
        Bytes sample(kSramBytes);
        for (std::size_t i = 0; i < sample.size(); ++i)
            sample[i] = static_cast<std::uint8_t>(i * 3 + 1);
        WriteFile(Home() / "sample.srm", sample);
        Bytes upload(5000);
        for (std::size_t i = 0; i < upload.size(); ++i)
            upload[i] = static_cast<std::uint8_t>(i * 11 + 2);
        WriteFile(Home() / "upload.smc", upload);
    }

    std::filesystem::path Home() const { return m_dir.Path(); }
    std::filesystem::path Bus() const { return m_dir.Path() / "bus"; }

    void StartEmulator(emu::EmulatorOptions options)
    {
        m_emulator.reset();
        options.root = Bus();
        options.prepareState = [](emu::DeviceState& s, std::string&)
        {
            // The first 64 KiB erased, for QIRO's upload (it does not erase); old content above.
            for (std::size_t i = kErasedFlashBytes; i < s.flash.size(); ++i)
                s.flash[i] = static_cast<std::uint8_t>(i * 7);
            for (std::size_t i = 0; i < s.sram.size(); ++i)
                s.sram[i] = static_cast<std::uint8_t>(i * 13 + 5);
            s.eraseCounter = kCounterBefore;
            return true;
        };
        options.log = [this](const std::string& line)
        {
            std::lock_guard lock(m_logMutex);
            const std::size_t colon = line.find(": ");
            m_log.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
        };
        {
            std::lock_guard lock(m_logMutex);
            m_log.clear();
        }
        m_emulator = std::make_unique<emu::CEmulator>(std::move(options));
        std::string error;
        ASSERT_TRUE(m_emulator->Start(error)) << error;
    }

    std::vector<std::string> Log()
    {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }

    emu::DeviceState State() const { return m_emulator->StateSnapshot(); }

    Outcome Run()
    {
        const auto start = Clock::now();
        const bool cli = m_op.op <= Op::WriteMenuVerify || m_op.op >= Op::BackupRead;
        Outcome outcome = cli ? RunCli() : RunQiro();
        outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return outcome;
    }

    // Files the operation must leave whole: the old one, or a complete new one.
    void CheckUserFiles(const emu::DeviceState& after) const
    {
        const std::vector<std::string> allowed{"backups",      "bus",       "data",
                                               "download.bin", "game.srm",  "sample.srm",
                                               "temp2.bin",    "upload.smc"};
        for (const std::string& name : Names(Home()))
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end())
                << name << ": no temporary file is left beside the user's files";

        const Bytes dump = ReadFile(Home() / "temp2.bin");
        EXPECT_TRUE(dump == m_oldDump || (dump.size() == kSramBytes &&
                                          std::equal(dump.begin(), dump.end(), after.sram.begin())))
            << "the dump is the old file or the whole Save RAM";

        const Bytes backup = ReadFile(Home() / "game.srm");
        EXPECT_TRUE(backup == m_oldBackup ||
                    (backup.size() == kSramBytes &&
                     std::equal(backup.begin(), backup.end(), after.sram.begin())))
            << "the Save RAM file is the old one or the whole Save RAM";

        const Bytes download = ReadFile(Home() / "download.bin");
        if (download != m_oldDownload)
        {
            ASSERT_EQ(download.size(), kDownloadBytes) << "a download is whole or not there";
            std::size_t differences = 0;
            for (std::size_t i = 0; i < download.size(); ++i)
                differences += download[i] != after.flash[i];
            EXPECT_LE(differences, 1u) << "the download is the flash (one byte read flipped)";
        }
        for (const std::string& name : Names(Home() / "backups"))
        {
            EXPECT_TRUE(name.ends_with(".srm")) << name;
            EXPECT_EQ(std::filesystem::file_size(Home() / "backups" / name), kSramBytes)
                << "a Save RAM backup is whole";
        }
    }

private:
    Outcome RunCli()
    {
        std::string args;
        switch (m_op.op)
        {
        case Op::Info:
            args = "info";
            break;
        case Op::WriteSingle:
            args = "write --single " + kSamples + "lorom-sample.smc";
            break;
        case Op::WriteMenu:
            args = "write " + kSamples + "hirom-sample.smc " + kSamples + "lorom-sample.smc";
            break;
        case Op::WriteMenuVerify:
            args =
                "write --verify " + kSamples + "hirom-sample.smc " + kSamples + "lorom-sample.smc";
            break;
        case Op::BackupRead:
            args = "sram-read --all " + (Home() / "game.srm").string();
            break;
        default:
            args = "sram-write --all --verify " + (Home() / "sample.srm").string();
            break;
        }
        const auto home = Home().string();
        const auto run = testing::RunProgram(
            "env -u TAVRIN_DEVICE XDG_CONFIG_HOME=" + home + " XDG_DATA_HOME=" + home +
            "/data TAVRIN_DEVICE_DIR=" + Bus().string() +
            " TAVRIN_READ_TIMEOUT_MS=" + std::to_string(kReadTimeoutMs) +
            " TAVRIN_ERASE_POLL_MS=" + std::to_string(kErasePollMs) +
            " TAVRIN_SRAM_BACKUP_DIR=" + home + "/backups timeout 120 " TAVRIN_CLI " " + args);
        Outcome outcome;
        outcome.ok = run.status == 0;
        outcome.text = run.out + run.err;
        return outcome;
    }

    Outcome RunQiro()
    {
        qiro::testing::RecordingOutput output;
        qiro::testing::ScriptedPrompts prompts;
        prompts.uploadFile = Home() / "upload.smc";
        prompts.downloadFile = Home() / "download.bin";
        qiro::CQiroConsole console(output, prompts,
                                   qiro::ConsoleFiles{Home() / "temp2.bin", Home() / "sample.srm"});
        console.SetErasePolling({std::chrono::milliseconds(kErasePollMs), 100});
        switch (m_op.op)
        {
        case Op::SramRead:
            console.OnSecRRead(true);
            break;
        case Op::SramWrite:
            console.OnSecRWrite();
            break;
        case Op::QiroUpload:
            console.OnUpload();
            break;
        default:
            console.OnDownload();
            break;
        }
        Outcome outcome;
        for (const std::string& m : prompts.messages)
            outcome.text += m + "\n";
        for (const std::string& q : prompts.questions)
            outcome.text += q + "\n";
        if (!output.answers.empty())
            outcome.text += output.answers.back();
        outcome.ok = SucceededQiro(prompts, output);
        return outcome;
    }

    // QIRO shows a message box only when something failed, except for the upload's "Write OK!".
    bool SucceededQiro(const qiro::testing::ScriptedPrompts& prompts,
                       const qiro::testing::RecordingOutput& output) const
    {
        if (!prompts.questions.empty())
            return false;
        if (m_op.op == Op::QiroUpload)
            return prompts.messages == std::vector<std::string>{"Write OK!"};
        if (m_op.op == Op::SramWrite)
            return prompts.messages.empty() && !output.answers.empty() &&
                   output.answers.back().find("0x0100") != std::string::npos;
        return prompts.messages.empty();
    }

    OpInfo m_op;
    TempDir m_dir;
    ScopedSetting m_device;
    ScopedSetting m_timeout;
    Bytes m_oldDump;
    Bytes m_oldDownload;
    Bytes m_oldBackup;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
    // After the log it writes to: destroyed first.
    std::unique_ptr<emu::CEmulator> m_emulator;
};

std::string Short(const std::string& text)
{
    // The last line that says something, for the table.
    std::string line;
    std::size_t end = text.size();
    while (end > 0)
    {
        const std::size_t start = text.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        line = text.substr(from, end - from);
        if (line.find_first_not_of(" \r\t") != std::string::npos)
            break;
        if (start == std::string::npos)
            break;
        end = start;
    }
    std::replace(line.begin(), line.end(), '|', '/');
    if (line.size() > 60)
        line = line.substr(0, 57) + "...";
    return line;
}

class FaultMatrix : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(FaultMatrix, EveryFaultEndsInTimeWithItsMessageAndLosesNothing)
{
    const std::size_t row = GetParam();
    const OpInfo& op = kOps[row];

    // A healthy run first: it must succeed, and its command log says where each phase starts.
    std::vector<std::string> cleanLog;
    {
        Cell cell(op);
        cell.StartEmulator({});
        const Outcome clean = cell.Run();
        ASSERT_TRUE(clean.ok) << clean.text;
        cleanLog = cell.Log();
    }

    std::string markdown = "| " + std::string(op.name) + " |";
    for (std::size_t column = 0; column < std::size(kFaults); ++column)
    {
        const FaultInfo& fault = kFaults[column];
        const Expected& expected = kExpected[row][column];
        SCOPED_TRACE(std::string(op.name) + " x " + fault.name);

        emu::EmulatorOptions options;
        if (!ApplyFault(fault, op.keyOpcode, cleanLog, options))
        {
            EXPECT_EQ(expected.text, kNotRun) << "the operation has this phase";
            markdown += " — |";
            continue;
        }

        Cell cell(op);
        cell.StartEmulator(options);
        const emu::DeviceState before = cell.State();
        std::optional<ScopedSetting> shortTimeout;
        if (expected.known)
            shortTimeout.emplace(settings::kReadTimeoutMs, std::to_string(kKnownReadTimeoutMs));
        const Outcome outcome = cell.Run();
        shortTimeout.reset();
        const emu::DeviceState after = cell.State();
        if (expected.known)
        {
            EXPECT_EQ(outcome.ok, expected.ok) << outcome.text;
            markdown += std::string(" known: ") + (outcome.ok ? "ok" : "fails") + ": " +
                        (outcome.text.empty() ? "(nothing shown)" : Short(outcome.text)) + " |";
            continue;
        }

        EXPECT_LT(outcome.took, kCellBound) << "the operation hung";
        EXPECT_EQ(outcome.ok, expected.ok) << outcome.text;
        if (expected.text != nullptr)
        {
            EXPECT_NE(outcome.text.find(expected.text), std::string::npos) << outcome.text;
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
        cell.CheckUserFiles(after);

        // The tool works again once the device is healthy.
        cell.StartEmulator({});
        const Outcome again = cell.Run();
        EXPECT_TRUE(again.ok) << "after the fault: " << again.text;

        markdown += std::string(" ") + (outcome.ok ? "ok" : "fails") + ": " +
                    (outcome.text.empty() ? "(nothing shown)" : Short(outcome.text)) + " (" +
                    std::to_string(outcome.took.count()) + " ms) |";
    }
    if (const char* out = std::getenv("TAVRIN_FAULT_MATRIX_OUT"))
        std::ofstream(out, std::ios::app) << markdown << "\n";
    std::cout << markdown << "\n";
}

std::string RowName(const ::testing::TestParamInfo<std::size_t>& param)
{
    static const char* const kRowNames[] = {
        "Info",      "WriteSingle", "WriteMenu",    "WriteMenuVerify", "SramRead",
        "SramWrite", "QiroUpload",  "QiroDownload", "BackupRead",      "BackupWrite"};
    return kRowNames[param.param];
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrix, ::testing::Range<std::size_t>(0, std::size(kOps)),
                         RowName);

} // namespace
} // namespace tavrin::reliability
