// SPDX-License-Identifier: GPL-3.0-or-later
// Save RAM transfers against the emulator holding menu content made by the content builder:
// the games offered, a read and a write back landing on exactly the game's pages, the file and
// device failures, stops, and what stays of an earlier backup.
#include "backups/device_games.h"
#include "backups/sram_selection.h"
#include "backups/sram_transfer.h"
#include "backups/sram_walk.h"
#include "backups_test_support.h"
#include "content/content_writer.h"
#include "content/games_list.h"
#include "device/device_link.h"
#include "runner/recording_sink.h"
#include "settings/settings.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>

namespace tavrin::backups
{
namespace
{

using runner::RunState;
using Bytes = std::vector<std::uint8_t>;
using test::ReadFileBytes;
using test::WriteFileBytes;

constexpr std::uint32_t kGameCSlot = 3; // "GAME C": 8 KiB from page 3
constexpr std::uint32_t kGameCBytes = 8 * 1024;

std::size_t FilesIn(const std::filesystem::path& folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// A sink that lets a test act at a progress position, as a user pressing Stop.
class HookSink : public runner::RecordingSink
{
public:
    std::function<void(std::uint64_t)> onProgress;
    void Progress(std::uint64_t bytesDone) override
    {
        RecordingSink::Progress(bytesDone);
        if (onProgress)
            onProgress(bytesDone);
    }
};

class TransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings::SetOverride(settings::kDeviceDir, Bus().string());
        settings::SetOverride(settings::kReadTimeoutMs, "300");
        settings::SetOverride(settings::kDevicePath, "");
        m_content = test::BuildMenuContent(test::StandardGames(), m_files.Path());
        ASSERT_FALSE(m_content.empty());
    }
    void TearDown() override
    {
        m_emulator.reset();
        settings::ClearOverride(settings::kDeviceDir);
        settings::ClearOverride(settings::kReadTimeoutMs);
        settings::ClearOverride(settings::kDevicePath);
    }

    std::filesystem::path Bus() const { return m_bus.Path() / "bus"; }

    void Start(emu::InterpreterOptions options = {})
    {
        m_emulator = test::StartEmulator(Bus(), m_content, content::kMenuRomMode, options);
        ASSERT_TRUE(m_emulator);
    }

    TransferRequest GameC(Direction direction, const std::string& name, bool verify = false)
    {
        const SramRange range = SelectionRange(false, 256, 0x0Bu | (kGameCSlot << 16));
        return {direction, verify, range.dataKB, range.sramAddr, m_files.Path() / name, name};
    }

    int Run(const TransferRequest& request)
    {
        m_state = RunState::Running;
        return TransferThreadProc(request, m_sink, m_state);
    }

    Bytes Sram() const
    {
        // Save RAM writes get no reply: let the emulator finish what the closed link sent.
        EXPECT_TRUE(m_emulator->WaitUntilQuiet());
        return m_emulator->StateSnapshot().sram;
    }

    // A page write is not answered: the last one may still be on its way to the emulator when
    // the transfer returns.
    void ExpectSramBecomes(const Bytes& expected) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (Sram() != expected && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(Sram(), expected);
    }

    testing::TempDir m_bus;
    testing::TempDir m_files;
    Bytes m_content;
    std::unique_ptr<emu::CEmulator> m_emulator;
    HookSink m_sink;
    runner::RunStateWord m_state{RunState::Idle};
};

TEST_F(TransferTest, GamesOfferedAfterAWriteRun)
{
    // The content written by the Constructor's run, onto a blank device.
    m_emulator = test::StartEmulator(Bus(), {}, 0x00);
    ASSERT_TRUE(m_emulator);
    {
        content::ContentImage image;
        ASSERT_TRUE(image.Allocate());
        runner::RecordingSink sink;
        // The builder's image, through the writer's erase and write steps.
        std::copy(m_content.begin(), m_content.end(), image.Data());
        image.m_dwContentLength = static_cast<std::uint32_t>(m_content.size());
        image.m_byRomMode = content::kMenuRomMode;
        runner::RunStateWord state{RunState::Running};
        device::DeviceSession session;
        ASSERT_TRUE(session.Acquire(testing::TargetWithErasePoll(std::chrono::milliseconds(1))));
        content::ContentWriter writer(image, sink, state);
        ASSERT_TRUE(writer.EraseContent(session) && writer.WriteContent(session))
            << sink.LastAction();
    }
    device::CDeviceLink link;
    ASSERT_TRUE(link.Open(false));
    const DeviceGames found = ReadDeviceGames(link);
    link.Close();
    EXPECT_EQ(found.kind, ContentKind::GameMenu);
    ASSERT_TRUE(found.listed);
    std::vector<std::pair<std::string, std::uint32_t>> offered;
    for (const auto& g : found.games)
        offered.emplace_back(g.title, g.itemValue & 0xFF00FF);
    // Mode bytes: LoROM, 8 Mbit, the size codes 1 to 4. The game without Save RAM is left out; the
    // 4 KiB and 16 KiB games are offered.
    const std::vector<std::pair<std::string, std::uint32_t>> expected{
        {"GAME A", 0x000059}, {"GAME B", 0x01005A}, {"GAME C", 0x03005B}, {"GAME E", 0x07005C}};
    EXPECT_EQ(offered, expected);
}

TEST_F(TransferTest, SingleGameAndContentThatCannotBeListed)
{
    Bytes single(0x10000, 0x00);
    const std::string title = "SINGLE SAVE GAME";
    std::copy(title.begin(), title.end(), single.begin() + 0x7FC0);
    Bytes menuWithoutGames = m_content;
    menuWithoutGames[content::kGamesListOffset] = 0;
    Bytes menuTooMany = m_content;
    menuTooMany[content::kGamesListOffset] = 129;
    // A write that did not finish: the first packet erased, the rest of the menu's page and a
    // game behind it written; and the same with only a later page written.
    Bytes unfinished = m_content;
    std::fill_n(unfinished.begin(), 0x2000, 0xFF);
    Bytes unfinishedFar(0x7F0000, 0xFF);
    unfinishedFar[0x7E0000 + 5] = 0x12;
    // A single ROM whose first bytes are erased: the rest of its first packet decides.
    Bytes erasedStart = single;
    std::fill_n(erasedStart.begin(), 0x1000, 0xFF);
    struct Case
    {
        Bytes flash;
        std::uint8_t mode;
        ContentKind kind;
        bool listed;
    } cases[] = {
        {single, 0x4B, ContentKind::SingleGame, true},
        {single, 0x43, ContentKind::SingleGame, false}, // mode without bit 0x08
        {single, 0x0B, ContentKind::SingleGame, false}, // HiROM: the header place is erased
        {{}, 0x4B, ContentKind::Erased, false},
        {{}, 0x0F, ContentKind::Erased, false},
        {unfinished, 0x0F, ContentKind::Incomplete, false},
        {unfinishedFar, 0x4B, ContentKind::Incomplete, false},
        {erasedStart, 0x4B, ContentKind::SingleGame, true},
        {menuWithoutGames, 0x0F, ContentKind::GameMenu, false},
        {menuTooMany, 0x0F, ContentKind::GameMenu, false},
    };
    for (const auto& c : cases)
    {
        m_emulator = test::StartEmulator(Bus(), c.flash, c.mode);
        ASSERT_TRUE(m_emulator);
        device::CDeviceLink link;
        ASSERT_TRUE(link.Open(false));
        const DeviceGames found = ReadDeviceGames(link);
        link.Close();
        EXPECT_EQ(found.kind, c.kind) << int{c.mode};
        EXPECT_EQ(found.listed, c.listed) << int{c.mode};
        if (found.listed)
        {
            ASSERT_EQ(found.games.size(), 1u);
            EXPECT_EQ(found.games[0].title, title);
            const SramRange range = SelectionRange(false, 256, found.games[0].itemValue);
            EXPECT_EQ(range.dataKB, 8u);
            EXPECT_EQ(range.sramAddr, 0x206000u);
        }
        m_emulator.reset();
    }
}

TEST_F(TransferTest, ReadThenWriteBackLandsOnTheGamesPagesOnly)
{
    Start();
    const Bytes before = Sram();
    ASSERT_EQ(Run(GameC(Direction::Read, "c.srm")), 0) << m_sink.LastAction();
    const Bytes file = ReadFileBytes(m_files.Path() / "c.srm");
    // Pages 0x207800, 0x216000, 0x216800, 0x217000: offsets 3..6 of the 2 KiB pages.
    EXPECT_EQ(file, Bytes(before.begin() + kGameCSlot * 2048,
                          before.begin() + kGameCSlot * 2048 + kGameCBytes));
    EXPECT_EQ(m_sink.Actions(),
              (std::vector<std::string>{"Read Save RAM content...", "Read complite..."}));
    const auto lines = m_sink.Lines();
    const std::vector<std::string> expectedLines{
        "clock:start",          "started",         "action:Read Save RAM content...",
        "phase:sram-read:8192", "progress:2048",   "progress:4096",
        "progress:6144",        "progress:8192",   "action:Read complite...",
        "clock:stop-reset",     "finished:success"};
    EXPECT_EQ(lines, expectedLines);
    EXPECT_EQ(m_state.load(), RunState::Idle);
    EXPECT_FALSE(device::CDeviceLink::IsBusy());

    // Changed in the file and written back with verify: only the game's pages change.
    Bytes changed = file;
    for (auto& b : changed)
        b = static_cast<std::uint8_t>(~b);
    WriteFileBytes(m_files.Path() / "c.srm", changed);
    m_sink.Clear();
    ASSERT_EQ(Run(GameC(Direction::Write, "c.srm", true)), 0) << m_sink.LastAction();
    EXPECT_EQ(m_sink.LastAction(), "Write complite...");
    Bytes expected = before;
    std::copy(changed.begin(), changed.end(), expected.begin() + kGameCSlot * 2048);
    ExpectSramBecomes(expected);
}

TEST_F(TransferTest, AllMemoryAndAShortFilePaddedWithTheFill)
{
    Start();
    const SramRange all = SelectionRange(true, 256, std::nullopt);
    TransferRequest read{
        Direction::Read, false, all.dataKB, all.sramAddr, m_files.Path() / "all.srm", "all.srm"};
    ASSERT_EQ(Run(read), 0) << m_sink.LastAction();
    EXPECT_EQ(ReadFileBytes(read.file), Sram());

    // 2 KiB and a bit for an 8 KiB game: the rest of its pages gets the fill byte.
    const Bytes shortFile(2048 + 5, 0xA5);
    WriteFileBytes(m_files.Path() / "short.srm", shortFile);
    Bytes expected = Sram();
    ASSERT_EQ(Run(GameC(Direction::Write, "short.srm", true)), 0) << m_sink.LastAction();
    std::copy(shortFile.begin(), shortFile.end(), expected.begin() + kGameCSlot * 2048);
    std::fill(expected.begin() + kGameCSlot * 2048 + static_cast<long>(shortFile.size()),
              expected.begin() + kGameCSlot * 2048 + kGameCBytes, kSramFillByte);
    ExpectSramBecomes(expected);
}

TEST_F(TransferTest, AReadFailingMidwayLeavesTheEarlierBackupAsItWas)
{
    emu::InterpreterOptions options;
    options.faults.detachAfterCommands = 2; // the third page read gets no answer
    Start(options);
    const Bytes earlier(kGameCBytes, 0x5A);
    WriteFileBytes(m_files.Path() / "c.srm", earlier);
    EXPECT_EQ(Run(GameC(Direction::Read, "c.srm")), 1);
    EXPECT_EQ(m_sink.LastAction(), "Can't read page!");
    EXPECT_EQ(ReadFileBytes(m_files.Path() / "c.srm"), earlier);
    EXPECT_EQ(FilesIn(m_files.Path()), 1u + test::StandardGames().size())
        << "a temporary file stayed";
    // The progress stays at the last page read; the clock is reset all the same.
    const auto lines = m_sink.Lines();
    const auto pos = std::find(lines.rbegin(), lines.rend(), "progress:4096");
    EXPECT_NE(pos, lines.rend());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "progress:6144"), 0);
    EXPECT_EQ(lines[lines.size() - 2], "clock:stop-reset");
    EXPECT_EQ(lines.back(), "finished:failed");
    EXPECT_EQ(m_state.load(), RunState::Idle);
}

TEST_F(TransferTest, AStopEndsAtThePageBoundary)
{
    Start();
    const Bytes before = Sram();
    const Bytes earlier(kGameCBytes, 0x5A);
    WriteFileBytes(m_files.Path() / "c.srm", earlier);
    m_sink.onProgress = [this](std::uint64_t done)
    {
        if (done == 2 * 2048)
            m_state = RunState::StopRequested;
    };
    EXPECT_EQ(Run(GameC(Direction::Read, "c.srm")), 1);
    EXPECT_EQ(m_sink.LastAction(), "Read stopped.");
    EXPECT_EQ(ReadFileBytes(m_files.Path() / "c.srm"), earlier);

    m_sink.Clear();
    const Bytes file(kGameCBytes, 0xC3);
    WriteFileBytes(m_files.Path() / "c.srm", file);
    EXPECT_EQ(Run(GameC(Direction::Write, "c.srm")), 1);
    EXPECT_EQ(m_sink.LastAction(), "Write stopped.");
    EXPECT_EQ(m_state.load(), RunState::Idle);
    EXPECT_EQ(m_sink.Lines().back(), "finished:stopped");
    // Pages 3 and 4 written, 5 and 6 not.
    Bytes expected = before;
    std::fill_n(expected.begin() + kGameCSlot * 2048, 2 * 2048, 0xC3);
    ExpectSramBecomes(expected);
}

TEST_F(TransferTest, FileFailuresLeaveFileAndDeviceAlone)
{
    Start();
    const Bytes before = Sram();
    struct Case
    {
        Direction direction;
        std::filesystem::path file;
        std::string text;
    } cases[] = {
        {Direction::Read, m_files.Path() / "no-folder" / "c.srm", "Can't open file \"c.srm\"!"},
        {Direction::Write, m_files.Path() / "missing.srm", "Can't open file \"c.srm\"!"},
        {Direction::Write, m_files.Path(), "Can't read file \"c.srm\"!"}, // a folder
    };
    for (const auto& c : cases)
    {
        TransferRequest request = GameC(c.direction, "c.srm");
        request.file = c.file;
        m_sink.Clear();
        EXPECT_EQ(Run(request), 1);
        EXPECT_EQ(m_sink.LastAction(), c.text);
        EXPECT_EQ(m_sink.Lines().back(), "finished:failed");
    }
    EXPECT_FALSE(std::filesystem::exists(m_files.Path() / "no-folder"));
    EXPECT_EQ(Sram(), before);
}

TEST_F(TransferTest, BusyAndMissingDevice)
{
    // No device: the run ends at once, Idle, without a clock (a page leaves its controls
    // disabled).
    EXPECT_EQ(Run(GameC(Direction::Read, "c.srm")), 1);
    EXPECT_EQ(m_sink.Lines(),
              (std::vector<std::string>{"action:No Device found!", "finished:no-device"}));
    EXPECT_EQ(m_state.load(), RunState::Idle);

    Start();
    device::CDeviceLink other; // another run of the program holds the device
    ASSERT_TRUE(other.Open(false));
    m_sink.Clear();
    EXPECT_EQ(Run(GameC(Direction::Read, "c.srm")), 1);
    EXPECT_EQ(m_sink.Lines(), (std::vector<std::string>{"action:Device Busy by another process!",
                                                        "finished:no-device"}));
    EXPECT_EQ(m_state.load(), RunState::Idle);
    EXPECT_FALSE(std::filesystem::exists(m_files.Path() / "c.srm"));
    other.Close();
}

// A device whose Save RAM reads give one changed byte: the emulator's interpreter behind a
// scripted peer that flips a byte of the read-back of one page.
TEST_F(TransferTest, VerifyMismatchNamesPageAndOffset)
{
    emu::CDeviceModel model(emu::DefaultChips(), emu::DeviceState{});
    std::string error;
    auto interpreter = emu::CCommandInterpreter::Create(model, {}, error);
    ASSERT_TRUE(interpreter) << error;
    emu::CCommandInterpreter::Session session;
    constexpr std::uint32_t kThirdPage = 0x216800; // page 2 of the game in slot 3
    std::filesystem::create_directories(Bus());
    testing::ScriptedPeer peer(Bus());
    std::mutex mutex;
    peer.SetHandler(
        [&](const testing::Bytes& message) -> std::vector<testing::Bytes>
        {
            std::lock_guard lock(mutex);
            auto r = interpreter->OnMessage(session, message, emu::Clock::now());
            if (!r.reply)
                return {};
            const auto command = emu::ParsePacket(message);
            if (command && command->opcode == device::kOpReadSaveRam &&
                command->Address() == kThirdPage)
                (*r.reply)[0x10] ^= 0x01;
            return {*r.reply};
        });
    const Bytes file(kGameCBytes, 0x42);
    WriteFileBytes(m_files.Path() / "c.srm", file);
    EXPECT_EQ(Run(GameC(Direction::Write, "c.srm", true)), 1);
    EXPECT_EQ(m_sink.LastAction(),
              "Verify error: Packet: 0x000002, Addr:0x0010. Result [43]!=[42]");
}

} // namespace
} // namespace tavrin::backups
