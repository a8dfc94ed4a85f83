// SPDX-License-Identifier: GPL-3.0-or-later
// The console's transfers against the device emulator: upload with verification, download,
// the Save RAM dump.
#include "console_commands.h"
#include "console_fakes.h"
#include "console_text.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <random>

namespace tavrin::qiro
{
namespace
{

using tavrin::testing::ScopedSetting;
using tavrin::testing::TempDir;
using namespace tavrin::qiro::testing;
using Bytes = std::vector<std::uint8_t>;

// Runs the console's commands against an emulated device and compares both ends: what the console
// showed or asked, and what the device logged, stored or left in files. A test starts the emulator
// on a bus folder inside a temporary directory, to which the device setting points, then calls a
// command handler directly. Faults and prepared memory go in through the options before the start.
// The prompts answer from scripted values, so no test waits for a user, and the log is shared with
// the emulator's callback under a mutex.
constexpr std::uint32_t k4MiB = 0x400000;

Bytes RandomBytes(std::size_t size, unsigned seed)
{
    // The fixed seed gives the same bytes in every run, so a failure can be repeated. The cast
    // below keeps the low 8 bits of each random number.
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

using tavrin::testing::ReadFileBytes;
using tavrin::testing::WriteFileBytes;

class ConsoleEmulatorTest : public ::testing::Test
{
protected:
    // Members are initialised in the order of their declaration, so m_root must stay before
    // m_device, whose value is built from its path. The folder name has to match the one in
    // StartEmulator, or the console would look for the device elsewhere.
    ConsoleEmulatorTest() : m_device(settings::kDeviceDir, (m_root.Path() / "bus").string()) {}

    // Starts the emulator; the state is in memory only.
    void StartEmulator(std::function<void(emu::EmulatorOptions&)> configure = {})
    {
        emu::EmulatorOptions options;
        options.root = m_root.Path() / "bus";
        // The callback runs on the emulator's thread while the test reads the log, hence the lock.
        options.log = [this](const std::string& line)
        {
            std::lock_guard lock(m_logMutex);
            m_log.push_back(line);
        };
        // Runs after the defaults are set, so a test may change any of them, and before the
        // options are moved into the emulator.
        if (configure)
            configure(options);
        m_emulator = std::make_unique<emu::CEmulator>(std::move(options));
        std::string error;
        ASSERT_TRUE(m_emulator->Start(error)) << error;
    }

    // The emulator's command log ("pid N: what"), the commands that start with prefix.
    std::vector<std::string> Logged(const std::string& prefix)
    {
        std::lock_guard lock(m_logMutex);
        std::vector<std::string> lines;
        for (const std::string& line : m_log)
        {
            // For "pid 42: write flash 0x000800 n=32" the part behind the colon and blank is
            // compared with the prefix and returned without the pid. Lines of another form are
            // left out.
            const std::size_t colon = line.find(": ");
            if (line.starts_with("pid ") && colon != std::string::npos &&
                line.compare(colon + 2, prefix.size(), prefix) == 0)
                lines.push_back(line.substr(colon + 2));
        }
        return lines;
    }

    // The files in the test's folder besides the bus.
    std::vector<std::string> FilesInRoot() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_root.Path()))
            if (entry.path().filename() != "bus")
                names.push_back(entry.path().filename().string());
        // The directory iterator gives no fixed order, so the names are sorted to be comparable
        // with an expected list.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_root;
    ScopedSetting m_device;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
    // After the log it writes to: destroyed first, so its thread has stopped logging.
    std::unique_ptr<emu::CEmulator> m_emulator;
    RecordingOutput m_output;
    ScriptedPrompts m_prompts;
    // Declared after the output and the prompts, which it uses for as long as it lives.
    CQiroConsole m_console{m_output, m_prompts,
                           ConsoleFiles{m_root.Path() / "temp2.bin", m_root.Path() / "sample.srm"}};
};

TEST_F(ConsoleEmulatorTest, UploadSendsThreeChunksAndVerifiesThem)
{
    StartEmulator();
    // 5000 bytes are two full chunks of 0x800 (2048) bytes and a rest of 904. That makes three
    // writes, at 0, 0x800 and 0x1000, and the padded third chunk ends at 0x1800.
    const Bytes rom = RandomBytes(5000, 1);
    WriteFileBytes(m_root.Path() / "game.smc", rom);
    m_prompts.uploadFile = m_root.Path() / "game.smc";

    m_console.OnUpload();

    EXPECT_EQ(m_prompts.messages, std::vector<std::string>{"Write OK!"});
    EXPECT_TRUE(m_prompts.questions.empty());
    EXPECT_EQ(Logged("write flash"),
              (std::vector<std::string>{"write flash 0x000000 n=32", "write flash 0x000800 n=32",
                                        "write flash 0x001000 n=32"}));
    // One read for each chunk written: the verification fetches the data back from the device.
    EXPECT_EQ(Logged("read flash").size(), 3u);
    EXPECT_EQ(m_output.pointers, (std::vector<std::string>{"00000000", "00000800", "00001000"}));
    EXPECT_EQ(m_console.Pointer(), 0u) << "the box shows the address, the pointer stays";

    const emu::DeviceState state = m_emulator->StateSnapshot();
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), state.flash.begin()));
    // The last chunk's bytes behind the end of the file are sent as 0xFF.
    EXPECT_TRUE(std::all_of(state.flash.begin() + 5000, state.flash.begin() + 0x1800,
                            [](std::uint8_t b) { return b == 0xFF; }));
}

// A device that flips bit 0 of the byte at 0x900 on every read: the chunk at 0x800 never
// verifies.
TEST_F(ConsoleEmulatorTest, VerifyMismatchAsksAbortRetryIgnore)
{
    struct Case
    {
        const char* name;
        std::deque<VerifyChoice> choices;
        std::vector<std::string> writes; // chunk addresses written, in order
        // Failed verifications, counting those after a retry. It is also the number of questions
        // asked and the number in the final message.
        std::uint32_t errors;
    };
    // In the first case the chunk at 0 verifies, the one at 0x800 fails and is sent again, fails a
    // second time and is then ignored, and the chunk at 0x1000 follows. That is four writes and
    // two errors.
    const Case cases[] = {
        {"Retry resends, then Ignore",
         {VerifyChoice::Retry, VerifyChoice::Ignore},
         {"0x000000", "0x000800", "0x000800", "0x001000"},
         2},
        {"Ignore goes on", {VerifyChoice::Ignore}, {"0x000000", "0x000800", "0x001000"}, 1},
        {"Abort stops", {VerifyChoice::Abort}, {"0x000000", "0x000800"}, 1},
    };
    const Bytes rom = RandomBytes(5000, 2);
    WriteFileBytes(m_root.Path() / "game.smc", rom);
    // The question names the chunk, the position, the byte of the file and the byte read back. The
    // last two differ in bit 0 because of the fault.
    const std::string mismatch = FormatVerifyError(0x800, 0x900, rom[0x900], rom[0x900] ^ 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Needs no lock: no emulator is running here, as the previous pass stopped its own.
        m_log.clear();
        StartEmulator([](emu::EmulatorOptions& o)
                      { o.interpreter.faults.flipReadAddress = 0x900; });
        // Fresh prompts and a fresh console for each case, so questions and messages of an earlier
        // case cannot enter the comparison.
        ScriptedPrompts prompts;
        prompts.uploadFile = m_root.Path() / "game.smc";
        prompts.choices = c.choices;
        CQiroConsole console(m_output, prompts, {});

        console.OnUpload();

        // The text "write flash " is 12 characters long and the address after it 8, so the line
        // for the second chunk yields "0x000800".
        std::vector<std::string> writes;
        for (const std::string& line : Logged("write flash "))
            writes.push_back(line.substr(12, 8));
        EXPECT_EQ(writes, c.writes);
        // The same question each time: a retry reads the same bytes of the file again.
        EXPECT_EQ(prompts.questions, std::vector<std::string>(c.errors, mismatch));
        // The error count is also reported after Abort, although the upload did not reach its end.
        EXPECT_EQ(prompts.messages, std::vector<std::string>{FormatWriteWithErrors(c.errors)});
        // The next pass clears the log without the lock and starts another emulator on the same
        // folder, so this one has to be stopped first.
        m_emulator->Stop();
    }
}

TEST_F(ConsoleEmulatorTest, UploadStopsAfterTheChunkAt4MiB)
{
    StartEmulator();
    // The file goes three chunks beyond 4 MiB, but only the first of them, at 0x400000, is to be
    // sent.
    const Bytes rom = RandomBytes(k4MiB + 0x1800, 3);
    WriteFileBytes(m_root.Path() / "big.smc", rom);
    m_prompts.uploadFile = m_root.Path() / "big.smc";

    m_console.OnUpload();

    const std::vector<std::string> writes = Logged("write flash");
    // 0x400000 / 0x800 is 2048 chunks below 4 MiB, and one more at 4 MiB itself makes 2049.
    ASSERT_EQ(writes.size(), k4MiB / 0x800 + 1);
    EXPECT_EQ(writes.back(), "write flash 0x400000 n=32");
    EXPECT_EQ(m_prompts.messages, std::vector<std::string>{"Write OK!"});
    const emu::DeviceState state = m_emulator->StateSnapshot();
    EXPECT_TRUE(std::equal(rom.begin(), rom.begin() + k4MiB + 0x800, state.flash.begin()));
    // The first byte behind the last chunk sent still has the value of unwritten flash.
    EXPECT_EQ(state.flash[k4MiB + 0x800], 0xFF);
}

TEST_F(ConsoleEmulatorTest, UploadOfAFileThatCannotBeOpenedSaysNothing)
{
    StartEmulator();
    // There are two ways to end up without a file: a name that does not open, and no name at all.
    // Both must stay silent, and the log is checked once for both at the end.
    m_prompts.uploadFile = m_root.Path() / "missing.smc";
    m_console.OnUpload();
    EXPECT_TRUE(m_prompts.messages.empty());
    m_prompts.uploadFile.reset(); // the chooser was cancelled
    m_console.OnUpload();
    EXPECT_TRUE(m_prompts.messages.empty());
    EXPECT_TRUE(Logged("write flash").empty());
}

TEST_F(ConsoleEmulatorTest, DownloadSavesTheFirst4MiBOfFlash)
{
    // Twice as much as a download saves, so the size of the file shows that the console stops at 4
    // MiB by itself.
    const Bytes flash = RandomBytes(2 * k4MiB, 4);
    StartEmulator(
        [&](emu::EmulatorOptions& o)
        {
            o.prepareState = [&](emu::DeviceState& state, std::string&)
            {
                state.flash = flash;
                return true;
            };
        });
    const auto target = m_root.Path() / "download.smc";
    WriteFileBytes(target, Bytes(10, 0xAB)); // the user agreed to replace it
    m_prompts.downloadFile = target;

    m_console.OnDownload();

    EXPECT_TRUE(m_prompts.messages.empty());
    const std::vector<std::string> reads = Logged("read flash");
    // 4 MiB in reads of 0x1000 bytes are 1024 reads, the last of them at 0x400000 - 0x1000 =
    // 0x3FF000.
    ASSERT_EQ(reads.size(), 1024u);
    EXPECT_EQ(reads.front(), "read flash 0x000000 n=64");
    EXPECT_EQ(reads.back(), "read flash 0x3FF000 n=64");
    const Bytes saved = ReadFileBytes(target);
    ASSERT_EQ(saved.size(), k4MiB);
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), flash.begin()));
    EXPECT_EQ(FilesInRoot(), std::vector<std::string>{"download.smc"});
}

TEST_F(ConsoleEmulatorTest, DownloadThatFailsMidwayLeavesTheOldFile)
{
    // The device goes away after 100 reads: the file would be cut at 400 KiB.
    StartEmulator([](emu::EmulatorOptions& o) { o.interpreter.faults.detachAfterCommands = 100; });
    const auto target = m_root.Path() / "download.smc";
    const Bytes old = RandomBytes(1000, 5);
    WriteFileBytes(target, old);
    m_prompts.downloadFile = target;

    m_console.OnDownload();

    ASSERT_EQ(m_prompts.messages.size(), 1u);
    // With a start position of 0, rfind can match only at the very beginning, so this tests for a
    // prefix. The address that follows is left open.
    EXPECT_EQ(m_prompts.messages[0].rfind("Download failed at 0x", 0), 0u) << m_prompts.messages[0];
    // The old bytes survive only if the console keeps its hands off the target until the whole
    // download has arrived.
    EXPECT_EQ(ReadFileBytes(target), old);
    EXPECT_EQ(FilesInRoot(), std::vector<std::string>{"download.smc"}) << "no temporary left";

    // Without an old file, nothing is created.
    std::filesystem::remove(target);
    m_console.OnDownload();
    EXPECT_TRUE(FilesInRoot().empty());
}

// A flash read that lacks its last byte must not pass as verified or as downloaded.
TEST_F(ConsoleEmulatorTest, ShortFlashReadsAreNeverTakenAsData)
{
    StartEmulator([](emu::EmulatorOptions& o) { o.interpreter.faults.shortReplyOpcode = 0x52; });
    // 100 bytes make a single chunk, padded to 0x800 bytes, so its last position is 0x7FF and 0xFF
    // is expected there. The missing byte must count as something else; filled in as 0xFF it would
    // pass unnoticed.
    const Bytes rom = RandomBytes(100, 7);
    WriteFileBytes(m_root.Path() / "game.smc", rom);
    m_prompts.uploadFile = m_root.Path() / "game.smc";
    m_console.OnUpload();
    // The missing byte is the chunk's last, where the file was padded with 0xFF.
    EXPECT_EQ(m_prompts.questions,
              std::vector<std::string>{FormatVerifyError(0, 0x7FF, 0xFF, 0x00)});
    EXPECT_EQ(m_prompts.messages, std::vector<std::string>{FormatWriteWithErrors(1)});

    // Drops the upload's message, so that the comparison below sees the download's alone.
    m_prompts.messages.clear();
    m_prompts.downloadFile = m_root.Path() / "download.smc";
    m_console.OnDownload();
    // The very first read is already short, so the failure is reported at address 0.
    EXPECT_EQ(m_prompts.messages, std::vector<std::string>{FormatDownloadFailed(0)});
    EXPECT_EQ(FilesInRoot(), std::vector<std::string>{"game.smc"});
}

TEST_F(ConsoleEmulatorTest, SaveRamDumpHoldsTheWholeSaveRam)
{
    const Bytes sram = RandomBytes(0x8000, 6);
    StartEmulator(
        [&](emu::EmulatorOptions& o)
        {
            o.prepareState = [&](emu::DeviceState& state, std::string&)
            {
                state.sram = sram;
                return true;
            };
        });
    // With true the command writes the Save RAM into the dump file given to the console's
    // constructor.
    m_console.OnSecRRead(true);

    EXPECT_TRUE(m_prompts.messages.empty());
    EXPECT_EQ(ReadFileBytes(m_root.Path() / "temp2.bin"), sram);
    EXPECT_EQ(m_output.pointers.back(), "00238100");
    EXPECT_EQ(FilesInRoot(), std::vector<std::string>{"temp2.bin"});
}

TEST_F(ConsoleEmulatorTest, ChipIdAndBootLoader)
{
    StartEmulator();
    m_console.OnSecDevId();
    EXPECT_EQ(m_output.answers.back(), "0x5F 0x20 Size:0x0002 ");
    m_console.OnBootLoad();
    EXPECT_TRUE(m_prompts.messages.empty());
    // The device detaches for its boot loader.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_emulator->Finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(m_emulator->Finished());
}

} // namespace
} // namespace tavrin::qiro
