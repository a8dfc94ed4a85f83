// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin build-image and tavrin write, run as programs against an emulator of the test's own:
// the flash afterwards against the built image, the erased sectors, the mode byte, the erase
// counter, the Save RAM backup, the per-entry edits and the refusals.
#include "archive_maker.h"
#include "emulator/emulator.h"
#include "patch_encoders.h"
#include "support/file_bytes.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tavrin::cli
{
namespace
{

constexpr std::uint8_t kUntouched = 0x00; // flash before a write
constexpr std::uint32_t kCounterBefore = 41;
const std::string kSamples = TAVRIN_BINARY_DIR "/samples/";
const std::string kAllSamples =
    kSamples + "hirom-sample.smc " + kSamples + "lorom-sample.smc " + kSamples + "plain-sample.smc";

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class WriteCommand : public ::testing::Test
{
protected:
    void StartEmulator(emu::Faults faults = {}, std::uint8_t flash = kUntouched,
                       std::optional<std::chrono::milliseconds> eraseTime = std::nullopt)
    {
        emu::EmulatorOptions o;
        o.root = m_dir.Path() / "bus";
        o.interpreter.faults = faults;
        o.interpreter.eraseTime = eraseTime;
        o.prepareState = [flash](emu::DeviceState& s, std::string&)
        {
            std::fill(s.flash.begin(), s.flash.end(), flash);
            for (std::size_t i = 0; i < s.sram.size(); ++i)
                s.sram[i] = static_cast<std::uint8_t>(i * 13 + 5);
            s.eraseCounter = kCounterBefore;
            return true;
        };
        m_emulator = std::make_unique<emu::CEmulator>(std::move(o));
        std::string error;
        ASSERT_TRUE(m_emulator->Start(error)) << error;
    }

    // env: more VAR=value words for the program's environment.
    testing::ProgramRun Tavrin(const std::string& args, const std::string& env = "")
    {
        return testing::RunProgram(TavrinCommand(args, env));
    }

    std::string TavrinCommand(const std::string& args, const std::string& env = "") const
    {
        return std::string("env -u TAVRIN_DEVICE -u TAVRIN_SRAM_BACKUP_DIR -u TAVRIN_SRAM_BACKUP " +
                           env + " XDG_CONFIG_HOME=" + m_dir.Path().string() +
                           " XDG_DATA_HOME=" + (m_dir.Path() / "data").string() +
                           " TAVRIN_DEVICE_DIR=" + (m_dir.Path() / "bus").string() +
                           " TAVRIN_READ_TIMEOUT_MS=500 TAVRIN_ERASE_POLL_MS=1 " TAVRIN_BINARY_DIR
                           "/programs/tavrin/tavrin " +
                           args);
    }

    std::filesystem::path BackupFolder() const
    {
        return m_dir.Path() / "data" / "tavrin" / "sram-backups";
    }

    // The flash over the image's length is the image; everything after it is untouched, so
    // nothing at or above the length was erased (the lengths here end on sector boundaries).
    void ExpectFlashIsTheImage(const std::vector<std::uint8_t>& image)
    {
        const auto flash = m_emulator->StateSnapshot().flash;
        ASSERT_FALSE(image.empty());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        const auto rest = std::find_if(flash.begin() + static_cast<std::ptrdiff_t>(image.size()),
                                       flash.end(), [](auto b) { return b != 0xFF; });
        EXPECT_TRUE(std::all_of(rest, flash.end(), [](auto b) { return b == kUntouched; }))
            << "erased or written beyond the content at 0x" << std::hex << (rest - flash.begin());
        EXPECT_LT(rest - flash.begin(), 0x400000); // chip 1 untouched
    }

    testing::TempDir m_dir;
    std::unique_ptr<emu::CEmulator> m_emulator;
};

TEST_F(WriteCommand, MenuOfTheSamplesWithVerifyAndAnEditedTitle)
{
    StartEmulator();
    const auto imagePath = m_dir.Path() / "menu.bin";
    const auto built =
        Tavrin("build-image --title 2=RENAMED -o " + imagePath.string() + " " + kAllSamples);
    ASSERT_EQ(built.status, 0) << built.err;
    for (const char* part : {"1. hirom-sample.smc (PG Used: 8)", "  bUsedPages          0x04",
                             "Games list: 3 games", "RENAMED", "ROM mode 0x0F (game menu)"})
        EXPECT_TRUE(Has(built.out, part)) << part << "\n" << built.out;
    const auto image = tavrin::testing::ReadFileBytes(imagePath);
    EXPECT_EQ(image.size(), (1u + 8 + 4 + 16) * 0x10000);

    const auto r = Tavrin("write --verify --title 2=RENAMED " + kAllSamples);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(Has(r.out, "Write complite.\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Device content: game menu, ROM mode 0x0F")) << r.out;
    EXPECT_TRUE(Has(r.out, "RENAMED")) << r.out;
    ExpectFlashIsTheImage(image);
    const emu::DeviceState s = m_emulator->StateSnapshot();
    EXPECT_EQ(s.romMode, 0x0F);
    EXPECT_EQ(s.eraseCounter, kCounterBefore + 1);

    // The whole Save RAM, as it was before the write, in one new backup file.
    std::vector<std::filesystem::path> backups;
    for (const auto& entry : std::filesystem::directory_iterator(BackupFolder()))
        backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].extension(), ".srm");
    EXPECT_EQ(tavrin::testing::ReadFileBytes(backups[0]), s.sram);
    EXPECT_TRUE(Has(r.out, "Save RAM backup: " + backups[0].string())) << r.out;
}

TEST_F(WriteCommand, MenuFromArchivesIsTheMenuFromThePlainFiles)
{
    StartEmulator();
    const auto plainImage = m_dir.Path() / "plain.bin";
    ASSERT_EQ(Tavrin("build-image -o " + plainImage.string() + " " + kAllSamples).status, 0);
    const auto image = tavrin::testing::ReadFileBytes(plainImage);

    // Each sample in another kind of archive; the last one named in an archive of two.
    using testing::ArchiveKind;
    auto archive = [&](const std::string& name, ArchiveKind kind,
                       std::vector<testing::ArchiveMemberSpec> members)
    {
        const auto path = m_dir.Path() / name;
        const auto bytes = testing::MakeArchive(kind, members);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    };
    const auto sample = [&](const char* name)
    { return tavrin::testing::ReadFileBytes(kSamples + name); };
    const std::string roms =
        archive("hi.zip", ArchiveKind::Zip,
                {{"readme.txt", {'x'}}, {"hirom-sample.smc", sample("hirom-sample.smc")}}) +
        " " +
        archive("lo.7z", ArchiveKind::SevenZip,
                {{"lorom-sample.smc", sample("lorom-sample.smc")}}) +
        " '" +
        archive("two.tar.xz", ArchiveKind::TarXz,
                {{"hirom-sample.smc", sample("hirom-sample.smc")},
                 {"plain-sample.smc", sample("plain-sample.smc")}}) +
        ":plain-sample.smc'";

    const auto archivedImage = m_dir.Path() / "archived.bin";
    const auto built = Tavrin("build-image -o " + archivedImage.string() + " " + roms);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_TRUE(Has(built.out, "1. hirom-sample.smc (PG Used: 8)")) << built.out;
    EXPECT_TRUE(Has(built.out, "two.tar.xz:plain-sample.smc")) << built.out;
    EXPECT_EQ(tavrin::testing::ReadFileBytes(archivedImage), image);

    const auto r = Tavrin("write --verify --no-sram-backup " + roms);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    ExpectFlashIsTheImage(image);

    // An archive of two without a member named is refused, listing both.
    const auto refused = Tavrin("build-image -o " + archivedImage.string() + " " +
                                m_dir.Path().string() + "/two.tar.xz");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Has(refused.err, "holds 2 ROMs; name one as ARCHIVE:MEMBER:\n  hirom-sample.smc\n"
                                 "  plain-sample.smc"))
        << refused.err;
}

TEST_F(WriteCommand, PatchedEntriesAndAPatchForAnotherRomRefusedBeforeErasing)
{
    StartEmulator();
    const auto lorom = tavrin::testing::ReadFileBytes(kSamples + "lorom-sample.smc");
    const auto hirom = tavrin::testing::ReadFileBytes(kSamples + "hirom-sample.smc");
    auto translated = lorom;
    const std::string title = "PATCHED LOROM SAMPLE ";
    std::copy(title.begin(), title.end(), translated.begin() + 0x7FC0);
    auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const auto path = m_dir.Path() / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    };
    const std::string patched = write("patched.smc", translated);
    const std::string bps = write("fix.bps", testing::EncodeBps(lorom, translated));
    const std::string ups = write("fix.ups", testing::EncodeUps(lorom, translated));

    const auto expectedPath = m_dir.Path() / "expected.bin";
    ASSERT_EQ(Tavrin("build-image -o " + expectedPath.string() + " " + kSamples +
                     "hirom-sample.smc " + patched)
                  .status,
              0);
    const auto expected = tavrin::testing::ReadFileBytes(expectedPath);
    for (const std::string& patch : {bps, ups})
    {
        const auto out = m_dir.Path() / "out.bin";
        const auto r = Tavrin("build-image --patch 2=" + patch + " -o " + out.string() + " " +
                              kSamples + "hirom-sample.smc " + kSamples + "lorom-sample.smc");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Has(r.out, "PATCHED LOROM SAMPLE")) << r.out;
        EXPECT_EQ(tavrin::testing::ReadFileBytes(out), expected) << patch;
    }

    // The same BPS given for the HiROM sample: refused before the backup and the erase.
    const auto before = m_emulator->StateSnapshot();
    const auto r = Tavrin("write --patch 1=" + bps + " " + kSamples + "hirom-sample.smc " +
                          kSamples + "lorom-sample.smc");
    EXPECT_EQ(r.status, 1);
    char crcs[64];
    std::snprintf(crcs, sizeof crcs, "expects CRC32 0x%08X", testing::ZlibCrc(lorom));
    EXPECT_TRUE(Has(r.err, crcs)) << r.err;
    std::snprintf(crcs, sizeof crcs, "this ROM has 0x%08X", testing::ZlibCrc(hirom));
    EXPECT_TRUE(Has(r.err, crcs)) << r.err;
    const auto after = m_emulator->StateSnapshot();
    EXPECT_EQ(after.eraseCounter, before.eraseCounter);
    EXPECT_TRUE(after.flash == before.flash);
    EXPECT_FALSE(std::filesystem::exists(BackupFolder()));

    for (const char* bad : {"--patch 3=x.ips", "--patch 0=x.ips", "--patch 1=", "--patch x.ips"})
        EXPECT_EQ(Tavrin(std::string("build-image -o ") + expectedPath.string() + " " + bad + " " +
                         patched + " " + patched)
                      .status,
                  2)
            << bad;
}

// A write holds the device from its first link to its last: a second write, an info and a Save
// RAM read started meanwhile are refused at once, and the flash holds the first write's content.
TEST_F(WriteCommand, ASecondProgramIsRefusedWhileAWriteRuns)
{
    // Erases that take a while keep the first write on the device for about a second.
    StartEmulator({}, kUntouched, std::chrono::milliseconds(30));
    const auto imagePath = m_dir.Path() / "menu.bin";
    ASSERT_EQ(Tavrin("build-image -o " + imagePath.string() + " " + kAllSamples).status, 0);

    testing::ProgramRun first;
    std::thread writer([&] { first = Tavrin("write --verify --no-sram-backup " + kAllSamples); });
    // The others start once the first holds the device (it erases for about a second).
    for (int i = 0; i < 400 && m_emulator->StateSnapshot().eraseCounter == kCounterBefore; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string others[] = {
        "write --verify --single --no-sram-backup " + kSamples + "lorom-sample.smc",
        "info",
        "sram-read --all " + (m_dir.Path() / "all.srm").string(),
    };
    for (const std::string& args : others)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto r = Tavrin(args);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << args;
        EXPECT_EQ(r.status, 1) << args << "\n" << r.out << r.err;
        EXPECT_TRUE(Has(r.err, ": device busy: in use by another program")) << args << r.err;
    }
    writer.join();
    ASSERT_EQ(first.status, 0) << first.err << first.out;
    EXPECT_TRUE(Has(first.out, "Write complite.\n")) << first.out;
    ExpectFlashIsTheImage(tavrin::testing::ReadFileBytes(imagePath));
    EXPECT_EQ(m_emulator->StateSnapshot().eraseCounter, kCounterBefore + 1) << "one erase run";
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "all.srm"));
}

TEST_F(WriteCommand, SingleRomWithItsOwnModeAndAnEditedMap)
{
    StartEmulator();
    const std::string rom = kSamples + "lorom-sample.smc";
    const auto imagePath = m_dir.Path() / "single.bin";
    ASSERT_EQ(Tavrin("build-image --single -o " + imagePath.string() + " " + rom).status, 0);

    auto r = Tavrin("write --single --no-sram-backup " + rom);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    ExpectFlashIsTheImage(tavrin::testing::ReadFileBytes(imagePath));
    EXPECT_EQ(m_emulator->StateSnapshot().romMode, 0x49); // LoROM, 16 Kbit, 2 Mbit (no code)
    EXPECT_TRUE(Has(r.out, "Device content: single game, ROM mode 0x49")) << r.out;
    EXPECT_FALSE(std::filesystem::exists(BackupFolder()));

    // "ROM Configuration" edited to HiROM: the mode byte loses its LoROM bit.
    r = Tavrin("write --single --no-sram-backup --config 1=hirom " + rom);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(m_emulator->StateSnapshot().romMode, 0x09);
    // The same bytes under another mode: nothing to erase, so nothing counted.
    EXPECT_EQ(m_emulator->StateSnapshot().eraseCounter, kCounterBefore + 1);
}

TEST_F(WriteCommand, RefusalsAndUsageErrors)
{
    struct Case
    {
        std::string args;
        int status;
        const char* err;
    };
    const std::string rom = kSamples + "lorom-sample.smc";
    const auto noHeader = m_dir.Path() / "noise.smc";
    {
        std::ofstream out(noHeader, std::ios::binary);
        out << std::string(0x10000, '\xE7');
    }
    const std::string image = " -o " + m_dir.Path().string() + "/x ";
    const Case noDevice[] = {
        {"write " + rom, 1, "tavrin write: no device found (tavrin doctor tells why)"},
        {"write --single " + rom + " " + rom, 2, "--single takes exactly one ROM file"},
        {"write", 2, "no ROM file given"},
        {"write --bogus " + rom, 2, "--bogus"},
        {"build-image " + rom, 2, "no image file given"},
        {"build-image -o /dev/null --rom-mbit 999 " + rom, 2, "--rom-mbit"},
        // No device is used, so a zero capacity is a usage error, not "No device found!".
        {"build-image" + image + "--rom-mbit 0 " + rom, 2, "--rom-mbit takes a number from 1"},
        {"build-image" + image + "--sram-kbit x " + rom, 2, "--sram-kbit takes a number"},
        {"build-image -o " + m_dir.Path().string() + "/x --title 2=X " + rom, 2, "bad --title 2=X"},
        {"build-image -o " + m_dir.Path().string() + "/x --config 1=MidROM " + rom, 2,
         "bad --config 1=MidROM"},
        {"build-image -o " + m_dir.Path().string() + "/x --header 1=maybe " + rom, 2,
         "bad --header 1=maybe"},
        {"build-image -o " + m_dir.Path().string() + "/x /no/such.smc", 1,
         "/no/such.smc: Can't open file!"},
        {"build-image -o " + m_dir.Path().string() + "/x --rom-mbit 1 " + rom, 1,
         "Not Amount Free space in device!"},
        {"build-image" + image + noHeader.string(), 1,
         "noise.smc: SMC ROM file not valid! This file ROM may be unworkable on SUPER NINTENDO "
         "Condole! Open this ROM anyway? (--force answers yes)"},
    };
    for (const Case& c : noDevice)
    {
        const auto r = Tavrin(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, c.err)) << c.args << "\n" << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "x"));
    // --force answers the question with yes.
    const auto forced = Tavrin("build-image --force" + image + noHeader.string());
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(tavrin::testing::ReadFileBytes(m_dir.Path() / "x").size(), 2u * 0x10000);
}

// A page that cannot be read, or that reads differently twice (the backup reads each page
// twice), stops the write before anything is erased; no backup file is left.
TEST_F(WriteCommand, NothingIsErasedWhenTheBackupFails)
{
    struct Case
    {
        const char* what;
        emu::Faults faults;
        const char* why;
    };
    emu::Faults noReply;
    noReply.noReplyOpcode = device::kOpReadSaveRam;
    emu::Faults flaky;
    flaky.flakySramReadAddress = 0x216004; // page 4
    const Case cases[] = {
        {"page read fails", noReply, "Save RAM page 0 could not be read"},
        {"page reads differ", flaky, "Save RAM page 4 read differently twice"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StartEmulator(c.faults);
        const auto r = Tavrin("write " + kAllSamples);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Has(r.err, "Save RAM backup failed, nothing was erased")) << r.err;
        EXPECT_TRUE(Has(r.err, c.why)) << r.err;
        const emu::DeviceState s = m_emulator->StateSnapshot();
        EXPECT_EQ(s.eraseCounter, kCounterBefore);
        EXPECT_TRUE(
            std::all_of(s.flash.begin(), s.flash.end(), [](auto b) { return b == kUntouched; }));
        EXPECT_TRUE(!std::filesystem::exists(BackupFolder()) ||
                    std::filesystem::is_empty(BackupFolder()));
        m_emulator.reset();
    }
}

// The setting turns the backup off as --no-sram-backup does.
TEST_F(WriteCommand, TheSettingTurnsTheBackupOff)
{
    StartEmulator();
    const auto r = Tavrin("write " + kAllSamples, "TAVRIN_SRAM_BACKUP=0");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Has(r.out, "Save RAM backup")) << r.out;
    EXPECT_FALSE(std::filesystem::exists(BackupFolder()));
}

TEST_F(WriteCommand, AFailedRunIsAFailure)
{
    emu::Faults faults;
    faults.flipReadAddress = 0x12345;
    StartEmulator(faults);
    const auto r = Tavrin("write --verify --no-sram-backup " + kAllSamples);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "tavrin write: Verify error: Packet: 0x012000, Addr:0x0345.")) << r.err;
    EXPECT_FALSE(Has(r.out, "Write complite.")) << r.out;
    EXPECT_EQ(m_emulator->StateSnapshot().romMode, 0x00);
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// On a terminal the progress is one line per phase, redrawn in place and never as wide as the
// terminal; the run's texts stay off it and the results still go to standard output.
TEST_F(WriteCommand, OnATerminalTheProgressIsALineRedrawnThatFitsTheWidth)
{
    StartEmulator();
    constexpr int kColumns = 60;
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = kColumns;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    // Raw: the bytes the program writes arrive as they are (no line ending translated).
    termios mode{};
    ASSERT_EQ(::tcgetattr(slave, &mode), 0);
    ::cfmakeraw(&mode);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);
    const std::string terminal = ::ttyname(slave);
    std::string shown;
    std::thread reader(
        [&]
        {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(master, buffer, sizeof buffer)) > 0)
                shown.append(buffer, static_cast<std::size_t>(n));
        });
    // COLUMNS says otherwise: the terminal's own width counts.
    const auto r = testing::RunProgram(
        "sh -c '" + TavrinCommand("write --verify --full " + kAllSamples, "COLUMNS=200") + " 2>" +
        terminal + "'");
    ::close(slave); // the last writer gone, the reader ends once it took everything
    reader.join();
    ::close(master);
    ASSERT_EQ(r.status, 0) << shown << r.err;
    EXPECT_TRUE(Has(r.out, "Write complite.\nVerified ")) << r.out;

    EXPECT_TRUE(Has(shown, "\rErase: ")) << shown;
    EXPECT_TRUE(Has(shown, "\rWrite+verify: ")) << shown;
    EXPECT_TRUE(Has(shown, "(100%)")) << shown;
    EXPECT_FALSE(Has(shown, "Erasing sector")) << shown;
    // Redrawn with carriage returns; no line as wide as the terminal.
    EXPECT_GT(Count(shown, "\r"), Count(shown, "\n") * 2) << shown;
    std::size_t run = 0;
    std::size_t widest = 0;
    for (char c : shown)
    {
        run = c == '\r' || c == '\n' ? 0 : run + 1;
        widest = std::max(widest, run);
    }
    EXPECT_LT(widest, static_cast<std::size_t>(kColumns)) << shown;
    EXPECT_GT(widest, 40u) << "the line uses the width it has: " << shown;
}

// --quiet: nothing on either output after a write that went through; only the error after one
// that did not.
TEST_F(WriteCommand, QuietPrintsOnlyErrors)
{
    StartEmulator();
    const auto told = Tavrin("write --verify " + kAllSamples);
    ASSERT_EQ(told.status, 0) << told.err;
    EXPECT_TRUE(Has(told.err, "Write+verify: ")) << told.err;
    EXPECT_TRUE(Has(told.err, "(100%)")) << told.err;
    EXPECT_TRUE(Has(told.out, "Verified ")) << told.out;

    const auto quiet = Tavrin("write --quiet --verify --full " + kAllSamples);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");

    m_emulator.reset();
    emu::Faults faults;
    faults.flipReadAddress = 0x12345;
    StartEmulator(faults);
    const auto failed = Tavrin("write --quiet --verify --full --no-sram-backup " + kAllSamples);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(failed.err.starts_with(
        "tavrin write: Verify error: Packet: 0x012000, Addr:0x0345. Result ["))
        << failed.err;
    EXPECT_EQ(Count(failed.err, "\n"), 1u) << failed.err;
    EXPECT_TRUE(failed.err.ends_with("]\n")) << failed.err;
}

// The default write reads first and leaves what is equal alone; --full erases and writes all.
// SIGINT, SIGTERM and SIGHUP stop a write after the sector under way, with the stop text once
// and the signal's exit status; the device then reads as an unfinished write, not as a game.
TEST_F(WriteCommand, ASignalStopsTheRunAfterTheSectorUnderWay)
{
    struct Case
    {
        const char* signal;
        int status;
    };
    const Case cases[] = {{"INT", 130}, {"TERM", 143}, {"HUP", 129}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.signal);
        StartEmulator({}, kUntouched, std::chrono::milliseconds(50));
        const std::string err = (m_dir.Path() / "err").string();
        // The signal once the first sector's erase is under way; no more than 10 s of waiting.
        const auto r = testing::RunProgram(
            TavrinCommand("write --full --no-sram-backup " + kAllSamples) + " 2>" + err +
            " & pid=$!; n=0; until grep -q 'Erasing sector' " + err +
            " || [ $n -ge 500 ]; do sleep 0.02; n=$((n+1)); done; kill -" + c.signal +
            " $pid; wait $pid; echo \"status=$?\"; cat " + err);
        EXPECT_TRUE(Has(r.out, "status=" + std::to_string(c.status) + "\n")) << r.out;
        EXPECT_EQ(Count(r.out, "Erase stopped."), 1u) << r.out;
        EXPECT_FALSE(Has(r.out, "Write complite.")) << r.out;
        EXPECT_LT(Count(r.out, "Erasing sector: "), 36u) << r.out;
        const auto games = Tavrin("games");
        EXPECT_FALSE(Has(games.out, "game menu")) << games.out;
        m_emulator.reset();
    }
}

// A closed pipe on standard output does not end the run: SIGPIPE is ignored, the progress is
// on standard error, and the device ends with the whole content.
TEST_F(WriteCommand, AClosedOutputPipeDoesNotKillTheRun)
{
    StartEmulator();
    const auto r = testing::RunProgram(
        "{ (" + TavrinCommand("write --verify --full --no-sram-backup " + kAllSamples) +
        "; echo \"status=$?\" >&2) | head -c 1 >/dev/null; }");
    EXPECT_TRUE(Has(r.err, "status=0\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "Write data content...")) << r.err;
    const auto games = Tavrin("games");
    EXPECT_TRUE(Has(games.out, "Device content: game menu")) << games.out;

    // With a reader the results are on standard output, with what --verify compared.
    const auto full = Tavrin("write --verify --full --no-sram-backup " + kAllSamples);
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_TRUE(Has(full.out, "Write complite.\nVerified ")) << full.out;
    EXPECT_TRUE(Has(full.out, " bytes: equal.\n")) << full.out;
    EXPECT_FALSE(Has(full.out, "Write data content...")) << full.out;
    EXPECT_EQ(Count(full.out + full.err, "Write complite."), 1u) << full.err;
}

TEST_F(WriteCommand, ChangedOnlyByDefaultAndFullOnRequest)
{
    StartEmulator();
    const std::string write = "write --no-sram-backup " + kAllSamples;
    // 1 + 8 + 4 + 16 pages: 8 small sectors in page 0 and 28 large ones.
    const std::string sectors = " of 36 sectors need erasing";
    auto r = Tavrin(write);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "Erase: 36" + sectors)) << r.err; // the flash held other bytes
    EXPECT_EQ(m_emulator->StateSnapshot().eraseCounter, kCounterBefore + 1);
    const auto written = m_emulator->StateSnapshot().flash;

    r = Tavrin(write);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "Erase: 0" + sectors)) << r.err;
    EXPECT_TRUE(Has(r.err, "Write: 0 of 232 packets need writing")) << r.err;
    EXPECT_EQ(Count(r.err, "Erasing sector: "), 0u);
    EXPECT_EQ(m_emulator->StateSnapshot().eraseCounter, kCounterBefore + 1);

    r = Tavrin("write --full --no-sram-backup " + kAllSamples);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Count(r.err, "Erasing sector: "), 36u) << r.err;
    EXPECT_FALSE(Has(r.err, sectors)) << r.err;
    EXPECT_EQ(m_emulator->StateSnapshot().eraseCounter, kCounterBefore + 2);
    EXPECT_TRUE(m_emulator->StateSnapshot().flash == written);

    // The setting makes every write a full one.
    std::filesystem::create_directories(m_dir.Path() / "tavrin");
    std::ofstream(m_dir.Path() / "tavrin" / "settings.conf") << "write_changed_only = 0\n";
    r = Tavrin(write);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Count(r.err, "Erasing sector: "), 36u) << r.err;
}

// A write that failed half-way is reported by every reader of the content, never as a game; an
// erased device as erased.
TEST_F(WriteCommand, AnUnfinishedWriteAndAnErasedDeviceAreReportedSo)
{
    {
        StartEmulator({}, 0xFF);
        const auto games = Tavrin("games");
        EXPECT_EQ(games.status, 1);
        EXPECT_TRUE(Has(games.out, "Device content: erased\n")) << games.out;
        EXPECT_TRUE(Has(Tavrin("info").out, "Device content:        erased\n"));
        m_emulator.reset();
    }
    emu::Faults faults;
    faults.flipReadAddress = 0x12345;
    StartEmulator(faults);
    const auto r = Tavrin("write --verify --no-sram-backup " + kAllSamples);
    ASSERT_EQ(r.status, 1);
    const std::string incomplete =
        "Device content: incomplete \u2014 the last write did not finish; write it again";
    const auto games = Tavrin("games");
    EXPECT_EQ(games.status, 1);
    EXPECT_TRUE(Has(games.out, incomplete + "\n")) << games.out;
    EXPECT_FALSE(Has(games.out, "sample")) << games.out;
    const auto info = Tavrin("info --json");
    EXPECT_TRUE(Has(info.out, "\"content\": \"incomplete")) << info.out;
    const auto sram = Tavrin("sram-read --game 1 " + (m_dir.Path() / "g.srm").string());
    EXPECT_EQ(sram.status, 1);
    EXPECT_TRUE(Has(sram.err, incomplete)) << sram.err;
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "g.srm"));
}

// A ROM without content is refused before anything is erased, even with --force.
TEST_F(WriteCommand, AnEmptyRomIsRefused)
{
    StartEmulator();
    const auto empty = m_dir.Path() / "empty.smc";
    std::ofstream(empty, std::ios::binary).flush();
    const auto r = Tavrin("write --single --force --no-sram-backup " + empty.string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.err, "ROM has no content")) << r.err;
    const emu::DeviceState s = m_emulator->StateSnapshot();
    EXPECT_EQ(s.romMode, 0x00);
    EXPECT_EQ(s.eraseCounter, kCounterBefore);
    EXPECT_TRUE(
        std::all_of(s.flash.begin(), s.flash.end(), [](auto b) { return b == kUntouched; }));
}

} // namespace
} // namespace tavrin::cli
