// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin games, sram-read and sram-write run as programs against an emulator holding menu
// content made by the content builder: the listing, a read and a write back on exactly the
// game's pages, the file checks and the failures.
#include "backups_test_support.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>

namespace tavrin::cli
{
namespace
{

using Bytes = std::vector<std::uint8_t>;
using backups::test::ReadFileBytes;
using backups::test::WriteFileBytes;

// Plain substring test, case-sensitive. An empty part is found in every text, so a table row whose
// expected text is "" needs an exact comparison as well.
bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Each test has its own folder and, once Start has run, its own emulator inside the test process.
// The commands are separate processes that meet it through the folder's bus directory, while the
// test looks at the Save RAM directly through Sram. That gives two independent views of the same
// bytes.
class SramCommands : public ::testing::Test
{
protected:
    // Must run before Sram, which dereferences the emulator. A test may call it again for a fresh
    // device, after resetting m_emulator. It returns void because ASSERT_TRUE needs that.
    void Start(emu::InterpreterOptions options = {})
    {
        const auto content =
            backups::test::BuildMenuContent(backups::test::StandardGames(), m_dir.Path());
        m_emulator = backups::test::StartEmulator(m_dir.Path() / "bus", content, 0x0F, options);
        ASSERT_TRUE(m_emulator);
    }

    testing::ProgramRun Tavrin(const std::string& args)
    {
        // The inherited TAVRIN_DEVICE is removed and the configuration folder is the test's own,
        // so neither the caller's environment nor their settings steer the run. The arguments are
        // pasted in unquoted, so paths must not contain spaces.
        return testing::RunProgram(
            "env -u TAVRIN_DEVICE XDG_CONFIG_HOME=" + m_dir.Path().string() +
            " TAVRIN_DEVICE_DIR=" + (m_dir.Path() / "bus").string() +
            " TAVRIN_READ_TIMEOUT_MS=500 " TAVRIN_BINARY_DIR "/programs/tavrin/tavrin " + args);
    }

    std::string File(const std::string& name) const { return (m_dir.Path() / name).string(); }

    Bytes Sram() const { return m_emulator->StateSnapshot().sram; }

    // Declared before the emulator: members are destroyed in reverse order, so the emulator is
    // gone before the folder holding its bus is removed.
    testing::TempDir m_dir;
    std::unique_ptr<emu::CEmulator> m_emulator;
};

TEST_F(SramCommands, GamesListsWhatThePageOffers)
{
    Start();
    const auto text = Tavrin("games");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(Has(text.out, "Device content: game menu")) << text.out;
    EXPECT_TRUE(Has(text.out, "Save RAM capacity: 256 Kbit")) << text.out;
    // Save RAM pages are 2 KiB and each game starts where the one before ended: pages 0, 0+1=1,
    // 1+2=3 and 3+4=7. Four pages share one 0x10000 step of addresses, so page 3 is 0x206000 +
    // 3*0x800 = 0x207800, and page 7 is 0x216000 + 3*0x800 = 0x217800.
    for (const char* row : {"  1  GAME A                  0x59     0     2 KiB  0x206000",
                            "  2  GAME B                  0x5A     1     4 KiB  0x206800",
                            "  3  GAME C                  0x5B     3     8 KiB  0x207800",
                            "  5  GAME E                  0x5C     7    16 KiB  0x217800"})
        EXPECT_TRUE(Has(text.out, row)) << row << "\n" << text.out;
    // Numbered by its menu entry like the others, and said to have no Save RAM.
    const auto noSave = text.out.find("  4  NO SAVE GAME  ");
    ASSERT_NE(noSave, std::string::npos) << text.out;
    // The search starts at the title found above, so the same words earlier in the listing would
    // not count.
    EXPECT_NE(text.out.find("no Save RAM", noSave), std::string::npos) << text.out;

    const auto json = Tavrin("games --json");
    ASSERT_EQ(json.status, 0) << json.err;
    const auto listing = nlohmann::json::parse(json.out);
    EXPECT_EQ(listing["content"], "game menu");
    // Games without Save RAM go to a list of their own, so a position in this array is not the
    // game number: index 3 holds game 5. The size is asserted first because the lines below index
    // into it.
    ASSERT_EQ(listing["games"].size(), 4u) << json.out;
    // JSON has no hexadecimal numbers: 91 is the 0x5B and 2127872 the 0x207800 of the text
    // listing.
    const nlohmann::json gameC = {{"number", 3},   {"title", "GAME C"},
                                  {"romMode", 91}, {"sramSlot", 3},
                                  {"sramKB", 8},   {"firstPageAddress", 2127872}};
    EXPECT_EQ(listing["games"][2], gameC) << json.out;
    EXPECT_EQ(listing["games"][3]["number"], 5) << json.out;
    ASSERT_EQ(listing["withoutSaveRam"].size(), 1u) << json.out;
    EXPECT_EQ(listing["withoutSaveRam"][0]["number"], 4) << json.out;
    EXPECT_EQ(listing["withoutSaveRam"][0]["title"], "NO SAVE GAME") << json.out;

    // --game N takes the menu entry: 5 is GAME E, 4 has no Save RAM.
    const auto e = Tavrin("sram-read --game 5 " + File("e.srm"));
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_TRUE(Has(e.out, "16 KiB from 0x217800")) << e.out;
    const auto none = Tavrin("sram-read --game 4 " + File("none.srm"));
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(Has(none.err, "game 4 (NO SAVE GAME) has no Save RAM")) << none.err;
    EXPECT_FALSE(std::filesystem::exists(File("none.srm")));
}

TEST_F(SramCommands, ReadThenWriteBackOneGame)
{
    Start();
    const Bytes before = Sram();
    const auto read = Tavrin("sram-read --game 3 " + File("c.srm"));
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(Has(read.out, "Read complite...: 8 KiB from 0x207800")) << read.out;
    // Game 3 starts at page 3 and takes four pages, bytes 6144 up to but not including 14336. Its
    // pages run across the jump from 0x207FFF to 0x216000, so a read that merely counted addresses
    // upwards would return other bytes.
    EXPECT_EQ(ReadFileBytes(File("c.srm")),
              Bytes(before.begin() + 3 * 2048, before.begin() + 7 * 2048));

    Bytes changed(8 * 1024, 0x3C);
    WriteFileBytes(File("c.srm"), changed);
    const auto write = Tavrin("sram-write --game 3 --verify " + File("c.srm"));
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_TRUE(Has(write.out, "Write complite...")) << write.out;
    // The whole Save RAM is compared, not just the game's part, so a write that touched a
    // neighbour's page fails here too.
    Bytes expected = before;
    std::copy(changed.begin(), changed.end(), expected.begin() + 3 * 2048);
    EXPECT_EQ(Sram(), expected);

    const auto all = Tavrin("sram-read --all " + File("all.srm"));
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(ReadFileBytes(File("all.srm")), expected);
}

// The transfer's progress in a pipe: a line as it starts and one per tenth of it, the
// transfer's own texts between them; --quiet prints nothing but an error.
TEST_F(SramCommands, ProgressLinesAndQuiet)
{
    Start();
    WriteFileBytes(File("w.srm"), Bytes(8 * 1024, 0x3C));
    const std::string readLines = "Read Save RAM content...\n"
                                  "Save RAM read: 8192 bytes\n";
    const struct
    {
        std::string args;
        int status;
        std::string err; // what standard error begins with ("" for nothing)
        std::string out; // a part of standard output ("" for nothing)
    } cases[] = {
        {"sram-read --game 3 " + File("c.srm"), 0, readLines, "Read complite...: 8 KiB"},
        {"sram-write --game 3 --verify " + File("w.srm"), 0,
         "Write Save RAM content...\nSave RAM write+verify: 8192 bytes\n", "Write complite..."},
        {"sram-read --quiet --game 3 " + File("c.srm"), 0, "", ""},
        {"sram-write --quiet --game 3 --verify " + File("w.srm"), 0, "", ""},
        {"sram-read --quiet --all " + File("no-folder/x.srm"), 1,
         "tavrin sram-read: " + File("no-folder/x.srm") + ": Can't open file \"x.srm\"!\n", ""},
    };
    for (const auto& c : cases)
    {
        const auto run = Tavrin(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
        EXPECT_TRUE(run.err.starts_with(c.err)) << c.args << "\n" << run.err;
        if (c.args.find("--quiet") != std::string::npos)
        {
            // The prefix check above passes for any text when the expected error is "", so quiet
            // runs are compared in full.
            EXPECT_EQ(run.err, c.err) << c.args;
            EXPECT_EQ(run.out, "") << c.args;
        }
        else
        {
            EXPECT_TRUE(Has(run.err, " of 8192 bytes (100%)")) << c.args << "\n" << run.err;
            EXPECT_TRUE(Has(run.out, c.out)) << c.args << "\n" << run.out;
        }
    }
}

TEST_F(SramCommands, RefusalsAndFailures)
{
    Start();
    WriteFileBytes(File("zero.srm"), {});
    // One byte more than the 2 KiB of game 1, the smallest size that must be refused.
    WriteFileBytes(File("big.srm"), Bytes(2049, 1));
    const Bytes before = Sram();
    // Status 2 stands for a wrong command line and 1 for a command that was understood but could
    // not be done.
    const struct
    {
        std::string args;
        int status;
        std::string err;
    } cases[] = {
        {"sram-read " + File("x.srm"), 2, "give either --game N or --all"},
        {"sram-read --all --game 1 " + File("x.srm"), 2, "give either --game N or --all"},
        {"sram-read --game 0 " + File("x.srm"), 2, "--game takes a game number from 1"},
        {"sram-read --game 2x " + File("x.srm"), 2, "--game takes a game number from 1"},
        {"sram-read --all", 2, "no FILE given"},
        {"sram-read --game 6 " + File("x.srm"), 1, "no game 6 on the device"},
        {"sram-write --game 1 " + File("zero.srm"), 1, "File \"zero.srm\" has ZERO size!"},
        {"sram-write --game 1 " + File("big.srm"), 1, "File \"big.srm\" is to large"},
        {"sram-write --game 1 " + File("none.srm"), 1,
         File("none.srm") + ": Can't receive file \"none.srm\" size, or file is to large"},
        {"sram-read --all " + File("no-folder/x.srm"), 1,
         File("no-folder/x.srm") + ": Can't open file \"x.srm\"!"},
    };
    for (const auto& c : cases)
    {
        const auto run = Tavrin(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
        EXPECT_TRUE(Has(run.err, c.err)) << c.args << "\n" << run.err;
    }
    // Checked once after the whole table, so any row that wrote to the device shows up here.
    EXPECT_EQ(Sram(), before);
    EXPECT_FALSE(std::filesystem::exists(File("x.srm")));
}

TEST_F(SramCommands, AFailedReadKeepsTheEarlierFileAndNoDeviceIsReported)
{
    // Run before Start on purpose: no emulator is there yet.
    const auto none = Tavrin("games");
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(Has(none.err, "no device found")) << none.err;

    // As many commands as the listing takes, then the first page: the second page read gets no
    // answer.
    Start();
    ASSERT_EQ(Tavrin("games").status, 0);
    // Measured rather than written as a number, so the fault below still falls after the first
    // page if the listing comes to take more or fewer commands.
    const std::uint64_t listing = m_emulator->CommandCount();
    m_emulator.reset();
    emu::InterpreterOptions options;
    options.faults.detachAfterCommands = listing + 1;
    Start(options);
    // As long as the full Save RAM and of a single value, so even a file overwritten for just its
    // first page would differ.
    const Bytes earlier(32 * 1024, 0x77);
    WriteFileBytes(File("all.srm"), earlier);
    const auto run = Tavrin("sram-read --all " + File("all.srm"));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Has(run.err, "Can't read page!")) << run.err;
    EXPECT_EQ(ReadFileBytes(File("all.srm")), earlier);
}

// A byte changed on its way from the device: a plain read takes it into the file, a read with
// --verify reads each page twice, fails on the difference and writes no file.
TEST_F(SramCommands, VerifiedReadFailsOnAByteThatChangedOnItsWay)
{
    emu::InterpreterOptions options;
    // 0x206000 + 0x800 + 0x10, which the verify error below reports as packet 1, address 0x0010.
    options.faults.flakySramReadAddress = 0x206810; // page 1, offset 0x10
    Start(options);
    // Taken from the emulator's state and not over the link, so the fault does not alter this
    // copy.
    const Bytes device = Sram();

    const auto plain = Tavrin("sram-read --all " + File("plain.srm"));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(ReadFileBytes(File("plain.srm")), device) << "the fault must reach a plain read";

    const auto verified = Tavrin("sram-read --all --verify " + File("verified.srm"));
    EXPECT_EQ(verified.status, 1);
    EXPECT_TRUE(Has(verified.err, "Verify error: Packet: 0x000001, Addr:0x0010.")) << verified.err;
    EXPECT_FALSE(Has(verified.out + verified.err, "Read complite")) << verified.out;
    EXPECT_FALSE(std::filesystem::exists(File("verified.srm")));

    // Without the fault the verified read gives the device's bytes.
    m_emulator.reset();
    // Default options, so the fault is gone. This is a new device, which is why the file is
    // compared with a new snapshot.
    Start();
    const auto clean = Tavrin("sram-read --all --verify " + File("clean.srm"));
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(ReadFileBytes(File("clean.srm")), Sram());
}

} // namespace
} // namespace tavrin::cli
