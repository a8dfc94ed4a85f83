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
#include "fault_matrix_table.h"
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

// Directory order is unspecified, so the names are sorted. A folder that is not there gives an
// empty list, not an exception.
std::vector<std::string> Names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    if (std::filesystem::exists(folder))
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One operation run against one emulator in a temporary home folder. The order of the members
// matters: m_dir comes before m_device, whose initializer builds the bus path from it, and
// m_emulator comes last, so it is destroyed first, ahead of the settings and the folder.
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
        // The three old files differ in length and fill byte (100 of 0xD0, 200 of 0xD1, 300 of
        // 0xD2), so one written in the place of another fails its comparison.
        m_oldDownload = Bytes(200, 0xD1);
        tavrin::testing::WriteFileBytes(Home() / "temp2.bin", m_oldDump);
        tavrin::testing::WriteFileBytes(Home() / "download.bin", m_oldDownload);
        m_oldBackup = Bytes(300, 0xD2);
        tavrin::testing::WriteFileBytes(Home() / "game.srm", m_oldBackup);
        // The cast keeps the low byte: index 0 gives 1 and index 85 gives 256, stored as 0. The
        // step is odd, so 256 bytes in a row hold 256 different values and a short shift of the
        // data shows.
        Bytes sample(kSramBytes);
        for (std::size_t i = 0; i < sample.size(); ++i)
            sample[i] = static_cast<std::uint8_t>(i * 3 + 1);
        tavrin::testing::WriteFileBytes(Home() / "sample.srm", sample);
        Bytes upload(5000);
        for (std::size_t i = 0; i < upload.size(); ++i)
            upload[i] = static_cast<std::uint8_t>(i * 11 + 2);
        tavrin::testing::WriteFileBytes(Home() / "upload.smc", upload);
    }

    std::filesystem::path Home() const { return m_dir.Path(); }
    std::filesystem::path Bus() const { return m_dir.Path() / "bus"; }

    // Called again on the same cell after a fault, with default options. The caller's root and
    // prepareState are overwritten here, so the options serve to carry the rest, such as the
    // fault.
    void StartEmulator(emu::EmulatorOptions options)
    {
        options.root = Bus();
        options.prepareState = [](emu::DeviceState& s, std::string&)
        {
            // The first 64 KiB erased, for QIRO's upload (it does not erase); old content above.
            for (std::size_t i = kErasedFlashBytes; i < s.flash.size(); ++i)
                s.flash[i] = static_cast<std::uint8_t>(i * 7);
            // Another step than sample.srm's, so writing that file changes the Save RAM: byte 0 is
            // 5 here and 1 there.
            for (std::size_t i = 0; i < s.sram.size(); ++i)
                s.sram[i] = static_cast<std::uint8_t>(i * 13 + 5);
            s.eraseCounter = kCounterBefore;
            return true;
        };
        m_emulator.Start(std::move(options));
    }

    std::vector<std::string> Log() { return m_emulator.Log(); }
    emu::DeviceState State() const { return m_emulator.State(); }

    Outcome Run()
    {
        const auto start = Clock::now();
        // This relies on the order of Op's enumerators: up to WriteMenuVerify and from BackupRead
        // on, the tavrin program runs; what lies between goes to QIRO's console. A new operation
        // falls on one side by its place in the enum.
        const bool cli = m_op.op <= Op::WriteMenuVerify || m_op.op >= Op::BackupRead;
        Outcome outcome = cli ? RunCli() : RunQiro();
        outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return outcome;
    }

    // Files the operation must leave whole: the old one, or a complete new one.
    void CheckUserFiles(const emu::DeviceState& after) const
    {
        // Names looks at the top level alone, so what lies inside bus and data is not checked. A
        // new file that an operation may leave in the home folder must be added here.
        const std::vector<std::string> allowed{"backups",      "bus",       "data",
                                               "download.bin", "game.srm",  "sample.srm",
                                               "temp2.bin",    "upload.smc"};
        for (const std::string& name : Names(Home()))
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end())
                << name << ": no temporary file is left beside the user's files";

        const Bytes dump = tavrin::testing::ReadFileBytes(Home() / "temp2.bin");
        // The size is tested first because std::equal takes its length from the dump and would
        // read past the end of the Save RAM for a longer file.
        EXPECT_TRUE(dump == m_oldDump || (dump.size() == kSramBytes &&
                                          std::equal(dump.begin(), dump.end(), after.sram.begin())))
            << "the dump is the old file or the whole Save RAM";

        const Bytes backup = tavrin::testing::ReadFileBytes(Home() / "game.srm");
        EXPECT_TRUE(backup == m_oldBackup ||
                    (backup.size() == kSramBytes &&
                     std::equal(backup.begin(), backup.end(), after.sram.begin())))
            << "the Save RAM file is the old one or the whole Save RAM";

        const Bytes download = tavrin::testing::ReadFileBytes(Home() / "download.bin");
        if (download != m_oldDownload)
        {
            // ASSERT leaves this function at once, so the loop below indexes the flash for
            // kDownloadBytes at most. The caller goes on, but the backups folder is then not
            // checked.
            ASSERT_EQ(download.size(), kDownloadBytes) << "a download is whole or not there";
            // Adding a bool counts the bytes that differ. One is let through, for the fault that
            // flips a byte on its way to the host; two fail.
            std::size_t differences = 0;
            for (std::size_t i = 0; i < download.size(); ++i)
                differences += download[i] != after.flash[i];
            EXPECT_LE(differences, 1u) << "the download is the flash (one byte read flipped)";
        }
        // An empty folder passes: whether a backup had to be made is not decided here.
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
        // The program is a separate process, so its settings go on the command line. Both XDG
        // folders point into the home folder, which keeps the user's own configuration and data
        // out of the run. A hung program is ended by timeout after 120 seconds with a status other
        // than 0, so the cell fails and the test goes on.
        const std::string args = TavrinArgs(m_op.op, Home());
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

    // Runs the console inside the test process, with recording fakes for its output and its
    // dialogs. They are declared before the console, which therefore is destroyed before them.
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
        // Takes any operation without a case of its own, so a new QIRO operation needs a case or
        // it runs as a download.
        default:
            console.OnDownload();
            break;
        }
        Outcome outcome;
        for (const std::string& m : prompts.messages)
            outcome.text += m + "\n";
        for (const std::string& q : prompts.questions)
            outcome.text += q + "\n";
        // The last answer goes at the end because LastLine reads from there: the table shows the
        // answer if there is one, otherwise the last question or message.
        if (!output.answers.empty())
            outcome.text += output.answers.back();
        outcome.ok = SucceededQiro(prompts, output);
        return outcome;
    }

    // QIRO shows a message box only when something failed, except for the upload's "Write OK!".
    bool SucceededQiro(const qiro::testing::ScriptedPrompts& prompts,
                       const qiro::testing::RecordingOutput& output) const
    {
        // A question makes the run a failure, whatever the messages say.
        if (!prompts.questions.empty())
            return false;
        // The whole list is compared, so a second message beside "Write OK!" is a failure too.
        if (m_op.op == Op::QiroUpload)
            return prompts.messages == std::vector<std::string>{"Write OK!"};
        // Silence is not enough for this write: the last answer must also contain the expected
        // text. The test for an empty list comes before back(), which is undefined on one.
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
    MatrixEmulator m_emulator;
};

// The last line that says something, for the table.
std::string LastLine(const std::string& text)
{
    std::string line;
    std::size_t end = text.size();
    while (end > 0)
    {
        // The search starts at end - 1, which skips the newline found in the pass before. For
        // "a\nb\n" the first pass finds an empty line after the last newline and sets end to 3;
        // the second takes "b" and stops.
        const std::size_t start = text.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        line = text.substr(from, end - from);
        if (line.find_first_not_of(" \r\t") != std::string::npos)
            break;
        // No newline is left, so this was the first line. A text of blanks alone comes back as its
        // first line, and an empty text as an empty string.
        if (start == std::string::npos)
            break;
        end = start;
    }
    return line;
}

class FaultMatrix : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(FaultMatrix, EveryFaultEndsInTimeWithItsMessageAndLosesNothing)
{
    // The parameter indexes kOps and kExpected alike, so the two tables must keep the same order.
    const std::size_t row = GetParam();
    const OpInfo& op = kOps[row];

    // A healthy run first: it must succeed, and its command log says where each phase starts.
    std::vector<std::string> cleanLog;
    {
        // The block ends this cell before the first faulty one is made, so their settings and
        // emulators do not overlap; the log is copied out before that.
        Cell cell(op);
        cell.StartEmulator({});
        const Outcome clean = cell.Run();
        ASSERT_TRUE(clean.ok) << clean.text;
        cleanLog = cell.Log();
    }

    const auto runCell = [&](const Expected& expected, emu::EmulatorOptions options)
    {
        Cell cell(op);
        cell.StartEmulator(std::move(options));
        const emu::DeviceState before = cell.State();
        // Held in an optional so that the shorter time-out can be set for some cells and dropped
        // right after the run.
        std::optional<ScopedSetting> shortTimeout;
        if (expected.known)
            shortTimeout.emplace(settings::kReadTimeoutMs, std::to_string(kKnownReadTimeoutMs));
        const Outcome outcome = cell.Run();
        shortTimeout.reset();
        const emu::DeviceState after = cell.State();
        // A known cell is checked for success or failure alone: it returns before the checks of
        // time, text, device, files and recovery.
        if (expected.known)
        {
            EXPECT_EQ(outcome.ok, expected.ok) << outcome.text;
            return MarkdownCell(outcome, LastLine(outcome.text), true);
        }

        CheckCell(op, expected, outcome.ok, outcome.text, outcome.took, before, after);
        // This has to come before the second run, which may replace the same files and would hide
        // what the fault left behind.
        cell.CheckUserFiles(after);

        // The tool works again once the device is healthy.
        cell.StartEmulator({});
        // The same cell is used, so this run starts from the files the faulty run left, not from a
        // fresh folder.
        const Outcome again = cell.Run();
        EXPECT_TRUE(again.ok) << "after the fault: " << again.text;
        return MarkdownCell(outcome, LastLine(outcome.text));
    };
    PutMatrixRow(row, "operation",
                 RunMatrixRow(op.name, op.keyOpcode, kExpected[row], cleanLog, runCell));
}

// The end of the range is exclusive, so there is one test for each row of kOps and a new row gets
// its test by itself.
INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrix, ::testing::Range<std::size_t>(0, std::size(kOps)),
                         RowName);

} // namespace
} // namespace tavrin::reliability
