// SPDX-License-Identifier: GPL-3.0-or-later
// The write run against the emulator: what the flash holds afterwards, which sectors were
// erased, the mode byte and the erase counter, and how every fault and every stop ends the run.
#include "backups/device_games.h"
#include "content/content_writer.h"
#include "content/format_text.h"
#include "content_test_support.h"
#include "emulator/emulator.h"
#include "runner/recording_sink.h"
#include "runner/run_controller.h"
#include "settings/settings.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace tavrin::content
{
namespace
{

using runner::RunState;
using test::kKiB;
using test::kMiB;
using test::RomSpec;

constexpr std::uint8_t kUntouched = 0x00; // flash before the run: never erased reads this
constexpr std::uint32_t kCounterBefore = 41;
constexpr std::uint8_t kModeBefore = 0x00;

// A sink that lets a test act at a given text or progress position, as a user pressing Stop.
class HookSink : public runner::RecordingSink
{
public:
    std::function<void(std::string_view)> onAction;
    std::function<void(std::uint64_t)> onProgress;

    void Message(std::string_view text) override
    {
        RecordingSink::Message(text);
        if (onAction)
            onAction(text);
    }
    void Progress(std::uint64_t bytesDone) override
    {
        RecordingSink::Progress(bytesDone);
        if (onProgress)
            onProgress(bytesDone);
    }
};

class WriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings::SetOverride(settings::kDeviceDir, (m_bus.Path() / "bus").string());
        settings::SetOverride(settings::kReadTimeoutMs, "300");
        settings::SetOverride(settings::kDevicePath, "");
        ASSERT_TRUE(m_image.Allocate());
    }
    void TearDown() override
    {
        m_emulator.reset();
        settings::ClearOverride(settings::kDeviceDir);
        settings::ClearOverride(settings::kReadTimeoutMs);
        settings::ClearOverride(settings::kDevicePath);
    }

    emu::EmulatorOptions Options()
    {
        emu::EmulatorOptions o;
        o.root = m_bus.Path() / "bus";
        o.prepareState = [](emu::DeviceState& s, std::string&)
        {
            std::fill(s.flash.begin(), s.flash.end(), kUntouched);
            s.eraseCounter = kCounterBefore;
            s.romMode = kModeBefore;
            return true;
        };
        o.log = [this](const std::string& line)
        {
            std::lock_guard lock(m_logMutex);
            m_log.push_back(line);
        };
        return o;
    }

    void StartEmulator(emu::EmulatorOptions o)
    {
        m_emulator = std::make_unique<emu::CEmulator>(std::move(o));
        std::string error;
        ASSERT_TRUE(m_emulator->Start(error)) << error;
    }

    std::vector<std::uint8_t> AddRom(const RomSpec& spec)
    {
        auto bytes = test::RomBytes(spec, ++m_seed);
        const auto path = m_dir.Write(spec.name, bytes);
        RomChoice choice = test::MakeChoice(spec, path.string());
        test::SilentMessages messages;
        EXPECT_NE(m_plan.AddRom(choice, {128, 256}, messages), AddOutcome::NoFreeSpace);
        return bytes;
    }

    int Run(bool verify, bool changedOnly = false)
    {
        PlanSnapshot snapshot;
        if (!CollectRomItems(m_plan, snapshot, m_sink))
            return -1;
        m_state = RunState::Running;
        return WriteThreadProc(
            snapshot, m_image, m_sink, m_state,
            {.verify = verify,
             .target = testing::TargetWithErasePoll(std::chrono::milliseconds(1)),
             .changedOnly = changedOnly});
    }

    // The addresses of the emulator's log lines "<prefix>0x......", in order.
    std::vector<std::uint32_t> LoggedAddresses(const std::string& prefix)
    {
        std::vector<std::uint32_t> addresses;
        for (const auto& line : Logged(prefix))
            addresses.push_back(
                static_cast<std::uint32_t>(std::stoul(line.substr(prefix.size(), 8), nullptr, 16)));
        return addresses;
    }

    void ClearLog()
    {
        std::lock_guard lock(m_logMutex);
        m_log.clear();
    }

    // Log lines of the emulator that begin with prefix.
    std::vector<std::string> Logged(const std::string& prefix)
    {
        std::lock_guard lock(m_logMutex);
        std::vector<std::string> lines;
        for (const auto& line : m_log)
        {
            const auto at = line.find(prefix);
            if (at != std::string::npos)
                lines.push_back(line.substr(at));
        }
        return lines;
    }

    void ExpectFlashHoldsTheContent(const emu::DeviceState& s)
    {
        const auto content = m_image.Content();
        EXPECT_TRUE(std::equal(content.begin(), content.end(), s.flash.begin()));
    }

    // Every erased sector, as the emulator saw them: their start addresses must be exactly the
    // sectors that begin below the content length.
    void ExpectErasedBelowTheLength()
    {
        std::vector<std::uint32_t> expected;
        for (std::uint32_t chip = 0; chip < 2; ++chip)
        {
            for (const auto& sector : device::kBottomSectorLayout)
            {
                const std::uint32_t at = chip * device::kChipSizeBytes + sector.start;
                if (at < m_image.m_dwContentLength)
                    expected.push_back(at);
            }
        }
        std::vector<std::uint32_t> erased;
        for (const auto& line : Logged("erase sector 0x"))
            erased.push_back(
                static_cast<std::uint32_t>(std::stoul(line.substr(13, 8), nullptr, 16)));
        EXPECT_EQ(erased, expected);
    }

    testing::TempDir m_bus;
    test::TempDir m_dir;
    ContentPlan m_plan;
    ContentImage m_image;
    HookSink m_sink;
    runner::RunStateWord m_state{RunState::Idle};
    std::uint32_t m_seed = 0;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
    // After the log it writes to: destroyed first, so its thread has stopped logging.
    std::unique_ptr<emu::CEmulator> m_emulator;
};

TEST_F(WriterTest, MenuContentWithVerify)
{
    StartEmulator(Options());
    m_plan.SetSingleRom(false);
    AddRom({.name = "a.smc", .size = 2 * kMiB, .map = test::kHiRom});
    AddRom({.name = "b.smc", .size = 100 * kKiB});
    ASSERT_EQ(Run(true), 0) << m_sink.LastAction();

    EXPECT_EQ(m_image.m_dwContentLength, 64 * kKiB + 2 * kMiB + 128 * kKiB);
    const emu::DeviceState s = m_emulator->StateSnapshot();
    ExpectFlashHoldsTheContent(s);
    ExpectErasedBelowTheLength();
    EXPECT_EQ(s.flash[m_image.m_dwContentLength], kUntouched);
    EXPECT_TRUE(std::all_of(s.flash.begin() + device::kChipSizeBytes, s.flash.end(),
                            [](auto b) { return b == kUntouched; }));
    EXPECT_EQ(s.romMode, kMenuRomMode);
    EXPECT_EQ(s.eraseCounter, kCounterBefore + 1);
    EXPECT_EQ(Logged("rom mode").size(), 3u); // query, apply, query again

    EXPECT_EQ(m_state.load(), RunState::Idle);
    const auto actions = m_sink.Actions();
    EXPECT_EQ(actions.back(), "Write complite.");
    for (const char* text :
         {"Get device info...", "Erase device content...",
          "Erasing sector: 0x0, named: \"Block00\"", "Erasing sector: 0x220000, named: \"Block41\"",
          "Write data content..."})
        EXPECT_NE(std::find(actions.begin(), actions.end(), text), actions.end()) << text;
    const auto lines = m_sink.Lines();
    const std::vector<std::string> tail(lines.end() - 3, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"action:Write complite.", "clock:stop",
                                              "finished:success"}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "clock:stop-reset"), 0);

    // Its phases with their bytes (the ROM files read, the sectors erased, the packets written
    // and read back), each one's progress rising to its total; stoppable once the image is
    // built.
    std::vector<std::string> phases;
    std::string total;
    std::string last;
    auto closePhase = [&]
    {
        if (!total.empty())
        {
            EXPECT_EQ(last, total) << phases.back();
        }
    };
    for (const std::string& line : lines)
    {
        if (line.starts_with("phase:") || line.starts_with("finished:"))
        {
            closePhase();
            total.clear();
            last.clear();
        }
        if (line.starts_with("phase:"))
        {
            phases.push_back(line);
            total = line.substr(line.rfind(':') + 1);
        }
        if (line == "started")
            phases.push_back(line);
        if (line.starts_with("progress:"))
        {
            const std::string done = line.substr(9);
            EXPECT_GE(std::stoull(done), last.empty() ? 0 : std::stoull(last)) << line;
            last = done;
        }
    }
    EXPECT_EQ(phases,
              (std::vector<std::string>{"phase:build:2199552", "started", "phase:erase:2293760",
                                        "phase:write-verify:2293760"}));
}

TEST_F(WriterTest, SingleRomReachingIntoTheSecondChip)
{
    emu::EmulatorOptions o = Options();
    o.prepareState = [](emu::DeviceState& s, std::string&)
    {
        std::fill(s.flash.begin(), s.flash.end(), kUntouched);
        s.romMode = 0x7D; // already the ROM's mode: only the query
        return true;
    };
    StartEmulator(std::move(o));
    AddRom({.size = 4 * kMiB + 100 * kKiB,
            .romSizeText = "32 MegaBits",
            .sramText = "256 KiloBits",
            .sramKbit = 256});
    ASSERT_EQ(Run(false), 0) << m_sink.LastAction();

    EXPECT_EQ(m_image.m_dwContentLength, 4 * kMiB + 100 * kKiB);
    const emu::DeviceState s = m_emulator->StateSnapshot();
    ExpectFlashHoldsTheContent(s);
    ExpectErasedBelowTheLength();
    // The last sector begins below the length and is erased whole; after it nothing is.
    EXPECT_EQ(s.flash[0x41FFFF], 0xFF);
    EXPECT_EQ(s.flash[0x420000], kUntouched);
    EXPECT_EQ(s.romMode, 0x7D);
    EXPECT_EQ(Logged("rom mode").size(), 1u);
    EXPECT_EQ(s.eraseCounter, 1u); // a counter never written starts at 0
    const auto actions = m_sink.Actions();
    EXPECT_NE(
        std::find(actions.begin(), actions.end(), "Erasing sector: 0x410000, named: \"Block08\""),
        actions.end());
}

// A counter fetch without an answer must not store 1 over the device's real count; the run goes
// on, in both kinds of run.
TEST_F(WriterTest, AFailedCounterFetchStoresNothing)
{
    for (const bool changedOnly : {false, true})
    {
        SCOPED_TRACE(changedOnly ? "changed only" : "full");
        m_emulator.reset();
        ClearLog();
        emu::EmulatorOptions o = Options();
        o.interpreter.faults.noReplyOpcode = device::kOpFetchEraseCounter;
        StartEmulator(std::move(o));
        m_plan.SetSingleRom(true);
        m_plan.Clear();
        AddRom({.size = 64 * kKiB});
        ASSERT_EQ(Run(false, changedOnly), 0) << m_sink.LastAction();
        ASSERT_TRUE(m_emulator->WaitUntilQuiet());
        EXPECT_EQ(Logged("fetch erase counter").size(), 1u);
        EXPECT_TRUE(Logged("store erase counter").empty());
        EXPECT_EQ(m_emulator->StateSnapshot().eraseCounter, kCounterBefore);
        ExpectFlashHoldsTheContent(m_emulator->StateSnapshot());
    }
}

TEST_F(WriterTest, EmptyPlanIsNothingToWrite)
{
    m_plan.SetSingleRom(false);
    EXPECT_EQ(Run(false), -1);
    EXPECT_EQ(m_sink.Actions(), std::vector<std::string>{"Nothing to write!"});
}

// Each fault or stop ends the run with its text, the state Idle, the clock reset, the controls
// enabled, the plan as it was and the device's mode as it was.
TEST_F(WriterTest, FaultsAndStopsEndTheRun)
{
    enum class Act
    {
        None,
        RemoveRom,
        TruncateRom,
        NoEmulator,
        HoldLink,
        LoseDevice,
        StopChip0,
        StopChip1,
        StopWrite,
    };
    struct Case
    {
        const char* name;
        Act act;
        std::function<void(emu::Faults&)> fault;
        std::string last;        // the last "Current action" (a prefix for the file messages)
        std::string before = {}; // a text that must come before it
        bool clockStarted = true;
    };
    const std::uint32_t flipAt = 0x20000 + 0x1234;
    const Case cases[] = {
        {"missing ROM", Act::RemoveRom, {}, "Can't OPEN file: \"", {}, false},
        {"short ROM", Act::TruncateRom, {}, "Can't READ file: \"", {}, false},
        {"no device", Act::NoEmulator, {}, "No Device found!"},
        {"busy", Act::HoldLink, {}, "Device Busy by another process!"},
        {"gone during erase", Act::None, [](emu::Faults& f) { f.detachAfterCommands = 8; },
         "Erasing content error!", " erase error!"},
        // 4 commands before the erase, 2 per sector (erase, one status poll) for the 71 of
        // chip 0: the 147th is chip 1's first erase, whose status poll finds the device gone.
        // The progress text has the address, the error the offset within chip 1.
        {"gone during chip 1 erase", Act::None, [](emu::Faults& f) { f.detachAfterCommands = 147; },
         "Erasing content error!", "Sector 0x0, named: \"Block00\" erase error!"},
        // The device can't be found any more once the last sector is being erased.
        {"gone before the write",
         Act::LoseDevice,
         {},
         "No Device found!",
         "Erasing sector: 0x410000, named: \"Block08\""},
        {"endless erase", Act::None, [](emu::Faults& f) { f.eraseNeverCompletes = true; },
         "Erasing content error!", "Sector 0x0, named: \"Block00\" erase error!"},
        {"gone during write", Act::None, [](emu::Faults& f) { f.detachInDataPhase = true; },
         // The first packet's data may still be handed over before the device is gone. The
         // packet at 0 comes last.
         "Write error: Packet: 0x002000!|Read back error: Packet: 0x002000!"},
        {"verify mismatch", Act::None, [=](emu::Faults& f) { f.flipReadAddress = flipAt; },
         "Verify error: Packet: 0x020000, Addr:0x1234. Result ["},
        {"mode not answered", Act::None,
         [](emu::Faults& f) { f.noReplyOpcode = device::kOpSetRomMode; },
         "ROM mode error: the device did not answer the mode query (0x0F to set)!"},
        {"stop in chip 0 erase", Act::StopChip0, {}, "Erase stopped."},
        {"stop in chip 1 erase", Act::StopChip1, {}, "Erase stopped."},
        {"stop in write", Act::StopWrite, {}, "Write stopped."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_emulator.reset();
        {
            std::lock_guard lock(m_logMutex);
            m_log.clear();
        }
        m_sink.Clear();
        m_sink.onAction = {};
        m_sink.onProgress = {};
        m_plan.SetSingleRom(true);
        m_plan.SetSingleRom(false);
        AddRom({.name = "a.smc", .size = 4 * kMiB, .map = test::kHiRom});
        AddRom({.name = "b.smc", .size = 64 * kKiB});
        const std::vector<PlanEntry> planBefore = m_plan.Entries();

        emu::EmulatorOptions o = Options();
        if (c.fault)
            c.fault(o.interpreter.faults);
        if (c.act != Act::NoEmulator)
            StartEmulator(std::move(o));
        device::CDeviceLink holder;
        if (c.act == Act::HoldLink)
        {
            ASSERT_TRUE(holder.Open(false));
        }
        if (c.act == Act::RemoveRom)
            std::filesystem::remove(m_dir.Path() / "b.smc");
        if (c.act == Act::TruncateRom)
            std::filesystem::resize_file(m_dir.Path() / "b.smc", 1000);
        auto stopAt = [this](std::string text)
        {
            m_sink.onAction = [this, text](std::string_view action)
            {
                if (action == text)
                    m_state = RunState::StopRequested;
            };
        };
        if (c.act == Act::LoseDevice)
        {
            // The device folder goes away: the erase's open link goes on, the write's link
            // finds no device.
            const std::filesystem::path folder = m_emulator->DevicePath();
            m_sink.onAction = [folder](std::string_view action)
            {
                if (action == "Erasing sector: 0x410000, named: \"Block08\"")
                    std::filesystem::rename(folder, folder.parent_path() / ".gone");
            };
        }
        if (c.act == Act::StopChip0)
            stopAt("Erasing sector: 0x10000, named: \"Block08\"");
        if (c.act == Act::StopChip1)
            stopAt("Erasing sector: 0x400000, named: \"Block00\"");
        bool writing = false;
        if (c.act == Act::StopWrite)
        {
            m_sink.onAction = [&](std::string_view a) { writing = a == "Write data content..."; };
            m_sink.onProgress = [&](std::uint64_t)
            {
                if (writing)
                    m_state = RunState::StopRequested;
            };
        }

        EXPECT_EQ(Run(true), 1);
        holder.Close();
        settings::SetOverride(settings::kDevicePath, "");

        const auto actions = m_sink.Actions();
        ASSERT_FALSE(actions.empty());
        bool matched = false;
        for (std::size_t from = 0; from <= c.last.size();)
        {
            const std::size_t bar = std::min(c.last.find('|', from), c.last.size());
            matched = matched || actions.back().starts_with(c.last.substr(from, bar - from));
            from = bar + 1;
        }
        EXPECT_TRUE(matched) << actions.back();
        if (!c.before.empty())
        {
            ASSERT_GE(actions.size(), 2u);
            EXPECT_NE(actions[actions.size() - 2].find(c.before), std::string::npos)
                << actions[actions.size() - 2];
        }
        EXPECT_EQ(std::count(actions.begin(), actions.end(), "Erasing content error!"),
                  c.last == "Erasing content error!" ? 1 : 0);
        EXPECT_EQ(m_state.load(), RunState::Idle);
        const auto lines = m_sink.Lines();
        const bool stopped =
            c.act == Act::StopChip0 || c.act == Act::StopChip1 || c.act == Act::StopWrite;
        EXPECT_EQ(lines.back(), stopped ? "finished:stopped" : "finished:failed");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "clock:start"), c.clockStarted ? 1 : 0);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "started"), c.clockStarted ? 1 : 0);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "clock:stop"), 0);
        if (c.clockStarted)
        {
            const std::vector<std::string> tail(lines.end() - 2, lines.end());
            EXPECT_EQ(tail[0], "clock:stop-reset");
        }
        EXPECT_EQ(m_plan.Entries(), planBefore);
        if (m_emulator)
        {
            // A stopped write ends on a packet without a reply: let the emulator finish it.
            EXPECT_TRUE(m_emulator->WaitUntilQuiet());
            const emu::DeviceState s = m_emulator->StateSnapshot();
            EXPECT_EQ(s.romMode, kModeBefore);
            // Counted once the first chip answered; a build failure or no device never counts.
            EXPECT_EQ(s.eraseCounter, kCounterBefore + (c.clockStarted && c.act != Act::HoldLink));
        }
        if (c.act == Act::StopWrite)
        {
            // Stopped after the packet under way: two packets were written.
            EXPECT_EQ(Logged("write flash").size(), 2u);
        }
        if (std::string(c.name) == "gone during chip 1 erase")
        {
            ASSERT_GE(actions.size(), 3u);
            EXPECT_EQ(actions[actions.size() - 3], "Erasing sector: 0x400000, named: \"Block00\"");
        }
        if (c.act == Act::StopChip1)
        {
            EXPECT_EQ(Logged("erase sector 0x4").size(), 1u);
        }
        if (std::string(c.name) == "mode not answered")
        {
            EXPECT_TRUE(Logged("rom mode 0x0F apply").empty()); // nothing applied blindly
        }
        if (std::string(c.name) == "verify mismatch")
        {
            const std::uint8_t expected = m_image.Data()[flipAt];
            EXPECT_EQ(actions.back(), FormatText(kMsgVerifyErrorFormat, 0x20000u, 0x1234u,
                                                 unsigned{static_cast<std::uint8_t>(expected ^ 1)},
                                                 unsigned{expected}));
        }
    }
}

// The page's way: the run on a worker started by the start/stop button, and the Stop click (Yes
// to the question) on this thread while the worker erases.
TEST_F(WriterTest, StopFromTheButtonWhileTheWorkerErases)
{
    StartEmulator(Options());
    AddRom({.size = 8 * kMiB});
    PlanSnapshot snapshot;
    std::atomic<bool> erasing{false};
    m_sink.onAction = [&](std::string_view a)
    {
        if (a.starts_with("Erasing sector:"))
            erasing = true;
    };
    m_sink.ScriptAnswers({true});
    int result = -1;
    {
        runner::RunController controller(m_state, m_sink);
        const auto started = controller.OnStartStop(
            [&](std::stop_token)
            {
                result = WriteThreadProc(
                    snapshot, m_image, m_sink, m_state,
                    {.target = testing::TargetWithErasePoll(std::chrono::milliseconds(5))});
            },
            [&] { return CollectRomItems(m_plan, snapshot, m_sink); });
        ASSERT_EQ(started, runner::ClickOutcome::Started);
        while (!erasing)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(controller.OnStartStop([](std::stop_token) {}), runner::ClickOutcome::StopAsked);
        EXPECT_EQ(controller.OnStartStop([](std::stop_token) {}), runner::ClickOutcome::Ignored);
        while (m_state.load() != RunState::Idle)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        controller.JoinAll();
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(m_sink.LastAction(), "Erase stopped.");
    const auto lines = m_sink.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "stop-requested"), lines.end());
    EXPECT_EQ(lines.back(), "finished:stopped");
    EXPECT_EQ(m_emulator->StateSnapshot().romMode, kModeBefore);
}

// Changed-only runs: plan A written in full onto flash that never held content, then a changed
// plan B written changed-only; the same plan B written in full from the same flash is the
// reference.
class ChangedWriteTest : public WriterTest
{
protected:
    void SetPlan(const std::vector<RomSpec>& specs)
    {
        m_plan.SetSingleRom(false);
        m_plan.Clear();
        for (const RomSpec& spec : specs)
        {
            // The same file for the same name: a game kept in plan B is the same game.
            if (!m_files.contains(spec.name))
                m_files[spec.name] = m_dir.Write(spec.name, test::RomBytes(spec, ++m_seed));
            RomChoice choice = test::MakeChoice(spec, m_files[spec.name].string());
            test::SilentMessages messages;
            ASSERT_EQ(m_plan.AddRom(choice, {128, 256}, messages), AddOutcome::Added);
        }
    }

    // A new emulator whose device holds this state.
    void StartOn(const emu::DeviceState& state, const emu::Faults& faults = {})
    {
        m_emulator.reset();
        emu::EmulatorOptions o = Options();
        o.prepareState = [state](emu::DeviceState& s, std::string&)
        {
            s.flash = state.flash;
            s.eraseCounter = state.eraseCounter;
            s.romMode = state.romMode;
            return true;
        };
        o.interpreter.faults = faults;
        StartEmulator(std::move(o));
        ClearLog();
        m_sink.Clear();
    }

    // Plan A written in full onto untouched flash: the state a changed-only run starts from.
    emu::DeviceState WrittenInFull(const std::vector<RomSpec>& plan)
    {
        StartEmulator(Options());
        SetPlan(plan);
        EXPECT_EQ(Run(false), 0) << m_sink.LastAction();
        EXPECT_TRUE(m_emulator->WaitUntilQuiet());
        return m_emulator->StateSnapshot();
    }

    backups::ContentKind ContentKindOnTheDevice()
    {
        device::CDeviceLink link;
        EXPECT_TRUE(link.Open(false));
        return backups::DetectContentKind(link);
    }

    std::map<std::string, std::filesystem::path> m_files;
};

const RomSpec kGameA{.name = "a.smc", .size = 1 * kMiB, .map = test::kHiRom, .title = "ALPHA"};
const RomSpec kGameB{.name = "b.smc", .size = 512 * kKiB, .title = "BRAVO"};
const RomSpec kGameC{.name = "c.smc", .size = 512 * kKiB, .title = "CHARLIE"};
const RomSpec kGameD{.name = "d.smc", .size = 256 * kKiB, .title = "DELTA"};

// The sector starts of the bottom-boot layout (the emulator's chips) between two addresses.
std::vector<std::uint32_t> SectorStarts(std::uint32_t from, std::uint32_t to)
{
    std::vector<std::uint32_t> starts;
    for (std::uint32_t chip = 0; chip < 2; ++chip)
        for (const auto& sector : device::kBottomSectorLayout)
        {
            const std::uint32_t at = chip * device::kChipSizeBytes + sector.start;
            if (at >= from && at < to)
                starts.push_back(at);
        }
    return starts;
}

std::vector<std::uint32_t> PacketStarts(std::uint32_t from, std::uint32_t to)
{
    std::vector<std::uint32_t> starts;
    for (std::uint32_t at = from; at < to; at += kWritePacketBytes)
        starts.push_back(at);
    return starts;
}

// Each changed plan: the packet log erases exactly the sectors in which some bit must rise and
// writes exactly the packets that differ, the packet at 0 last; the flash ends equal to that of
// a full run of the same plan.
TEST_F(ChangedWriteTest, WritesOnlyWhatDiffersAndEndsAsTheFullRun)
{
    const std::vector<RomSpec> planA{kGameA, kGameB, kGameC};
    RomSpec renamedB = kGameB;
    renamedB.title = "BRAVO TWO";
    struct Case
    {
        const char* name;
        std::vector<RomSpec> planB;
        // Beside the first sector (the content's mark, always erased when anything changes) and
        // the games list's sector (its count or a record changes): the range whose sectors must
        // be erased and whose packets written.
        std::uint32_t changedFrom, changedTo;
    };
    const std::uint32_t endA = 64 * kKiB + 2 * kMiB;
    const std::uint32_t kListSector = 0xA000; // the 8 KiB sector holding 0xB000
    const Case cases[] = {
        // Only the new game's pages are new: their sectors held no content of A.
        {"one game appended", {kGameA, kGameB, kGameC, kGameD}, endA, endA + 256 * kKiB},
        // The title lives in the games list in page 0: nothing else changes.
        {"one title changed", {kGameA, renamedB, kGameC}, 0, 0},
        // C moves down into B's pages.
        {"a game removed from the middle",
         {kGameA, kGameC},
         64 * kKiB + kMiB,
         64 * kKiB + kMiB + 512 * kKiB},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_emulator.reset();
        ClearLog();
        const emu::DeviceState before = WrittenInFull(planA);

        // The reference: plan B in full from the same flash.
        StartOn(before);
        SetPlan(c.planB);
        ASSERT_EQ(Run(false), 0) << m_sink.LastAction();
        ASSERT_TRUE(m_emulator->WaitUntilQuiet());
        const emu::DeviceState full = m_emulator->StateSnapshot();
        EXPECT_EQ(LoggedAddresses("erase sector "), SectorStarts(0, m_image.m_dwContentLength));

        StartOn(before);
        ASSERT_EQ(Run(true, true), 0) << m_sink.LastAction();
        ASSERT_TRUE(m_emulator->WaitUntilQuiet());
        const emu::DeviceState changed = m_emulator->StateSnapshot();
        const std::uint32_t length = m_image.m_dwContentLength;

        std::vector<std::uint32_t> erased{0, kListSector};
        for (std::uint32_t at : SectorStarts(c.changedFrom, c.changedTo))
            erased.push_back(at);
        EXPECT_EQ(LoggedAddresses("erase sector "), erased);
        // The games list's packet and the changed range's, the first packet last.
        std::vector<std::uint32_t> written{kListSector};
        for (std::uint32_t at : PacketStarts(c.changedFrom, c.changedTo))
            written.push_back(at);
        written.push_back(0);
        EXPECT_EQ(LoggedAddresses("write flash "), written);
        // Only what was written is read back after the write (8 KiB reads past the read before).
        const auto reads = Logged("read flash ");
        EXPECT_EQ(reads.size(), length / kWritePacketBytes + written.size());

        EXPECT_TRUE(changed.flash == full.flash);
        EXPECT_EQ(changed.romMode, kMenuRomMode);
        EXPECT_EQ(changed.eraseCounter, before.eraseCounter + 1);
        const auto actions = m_sink.Actions();
        const std::string eraseText =
            FormatText(kMsgEraseNeedFormat, static_cast<unsigned>(erased.size()),
                       static_cast<unsigned>(SectorStarts(0, length).size()));
        const std::string writeText =
            FormatText(kMsgWriteNeedFormat, static_cast<unsigned>(written.size()),
                       static_cast<unsigned>(length / kWritePacketBytes));
        for (const std::string& text : {eraseText, writeText})
            EXPECT_NE(std::find(actions.begin(), actions.end(), text), actions.end()) << text;
        EXPECT_EQ(actions.back(), "Write complite.");
        EXPECT_EQ(ContentKindOnTheDevice(), backups::ContentKind::GameMenu);
    }
}

// The same plan again: the run only reads. Nothing is erased or written, the erase counter
// stays, and the mode is only asked.
TEST_F(ChangedWriteTest, AnUnchangedPlanIsOnlyRead)
{
    const emu::DeviceState before = WrittenInFull({kGameA, kGameB});
    StartOn(before);
    ASSERT_EQ(Run(true, true), 0) << m_sink.LastAction();
    ASSERT_TRUE(m_emulator->WaitUntilQuiet());
    EXPECT_TRUE(Logged("erase sector").empty());
    EXPECT_TRUE(Logged("write flash").empty());
    EXPECT_EQ(Logged("rom mode").size(), 1u);
    EXPECT_EQ(Logged("store erase counter").size(), 0u);
    const emu::DeviceState after = m_emulator->StateSnapshot();
    EXPECT_TRUE(after.flash == before.flash);
    EXPECT_EQ(after.eraseCounter, before.eraseCounter);
    const auto actions = m_sink.Actions();
    const std::string eraseText =
        FormatText(kMsgEraseNeedFormat, 0u,
                   static_cast<unsigned>(SectorStarts(0, m_image.m_dwContentLength).size()));
    EXPECT_NE(std::find(actions.begin(), actions.end(), eraseText), actions.end()) << eraseText;
    EXPECT_EQ(actions.back(), "Write complite.");
}

// A first write to an erased device erases nothing: erased flash only needs bits cleared.
TEST_F(ChangedWriteTest, AFirstWriteToAnErasedDeviceErasesNothing)
{
    emu::DeviceState erased;
    erased.flash.assign(emu::kFlashBytes, 0xFF);
    erased.eraseCounter = 0xFFFFFFFF;
    StartOn(erased);
    SetPlan({kGameA, kGameD});
    EXPECT_EQ(ContentKindOnTheDevice(), backups::ContentKind::Erased);
    ASSERT_EQ(Run(false, true), 0) << m_sink.LastAction();
    ASSERT_TRUE(m_emulator->WaitUntilQuiet());
    EXPECT_TRUE(Logged("erase sector").empty());
    // Every packet is written but those of erased bytes alone, which the flash holds already.
    std::vector<std::uint32_t> packets;
    for (std::uint32_t at = kWritePacketBytes; at < m_image.m_dwContentLength;
         at += kWritePacketBytes)
        if (!std::all_of(m_image.Data() + at, m_image.Data() + at + kWritePacketBytes,
                         [](std::uint8_t b) { return b == 0xFF; }))
            packets.push_back(at);
    packets.push_back(0);
    EXPECT_EQ(LoggedAddresses("write flash "), packets);
    const emu::DeviceState after = m_emulator->StateSnapshot();
    ExpectFlashHoldsTheContent(after);
    EXPECT_EQ(after.eraseCounter, 0xFFFFFFFFu); // nothing erased, nothing counted
    EXPECT_EQ(ContentKindOnTheDevice(), backups::ContentKind::GameMenu);
}

// A stop or a device fault in each phase of a changed-only run. In the read before nothing has
// changed yet, so the old content stays whole; from the first erase on the content reads as an
// unfinished write until a run completes.
TEST_F(ChangedWriteTest, AStopOrFaultInEachPhaseLeavesTheContentRecognisable)
{
    const std::vector<RomSpec> planA{kGameA, kGameB};
    const std::vector<RomSpec> planB{kGameA, kGameB, kGameD};
    const std::uint32_t newGame = 64 * kKiB + 1536 * kKiB;
    struct Case
    {
        const char* name;
        std::string stopAt; // a "Current action" text, or "write": after the first packet
        std::function<void(emu::Faults&)> fault;
        std::string last;
        backups::ContentKind after;
    };
    const Case cases[] = {
        {"stop in the read",
         "Read device content...",
         {},
         "Read stopped.",
         backups::ContentKind::GameMenu},
        {"fault in the read",
         {},
         [](emu::Faults& f) { f.detachAfterCommands = 10; },
         "Read error: Packet: 0x",
         backups::ContentKind::GameMenu},
        {"stop in the erase",
         FormatText(kMsgErasingSectorFormat, 0u, "Block00"),
         {},
         "Erase stopped.",
         backups::ContentKind::Incomplete},
        {"fault in the erase",
         {},
         [](emu::Faults& f) { f.eraseNeverCompletes = true; },
         "Erasing content error!",
         backups::ContentKind::GameMenu}, // the first sector kept its data: nothing changed
        {"stop in the write", "write", {}, "Write stopped.", backups::ContentKind::Incomplete},
        {"fault in the write",
         {},
         [=](emu::Faults& f) { f.flipReadAddress = newGame + 0x10; },
         "Verify error: Packet: ",
         backups::ContentKind::Incomplete},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_emulator.reset();
        ClearLog();
        const emu::DeviceState before = WrittenInFull(planA);
        emu::Faults faults;
        if (c.fault)
            c.fault(faults);
        StartOn(before, faults);
        SetPlan(planB);
        m_sink.onAction = [&](std::string_view action)
        {
            if (!c.stopAt.empty() && action == c.stopAt)
                m_state = RunState::StopRequested;
        };
        m_sink.onProgress = [&](std::uint64_t pos)
        {
            // The first packet of the new game has been written.
            if (c.stopAt == "write" && m_sink.Actions().back().starts_with("Write: ") && pos > 0)
                m_state = RunState::StopRequested;
        };
        EXPECT_EQ(Run(true, true), 1);
        m_sink.onAction = {};
        m_sink.onProgress = {};
        EXPECT_TRUE(m_sink.LastAction().starts_with(c.last)) << m_sink.LastAction();
        EXPECT_TRUE(m_emulator->WaitUntilQuiet());
        const emu::DeviceState state = m_emulator->StateSnapshot();
        EXPECT_EQ(state.romMode, before.romMode);
        // Examined on a device that answers, as after a restart.
        StartOn(state);
        EXPECT_EQ(ContentKindOnTheDevice(), c.after);
        backups::DeviceGames games;
        {
            device::CDeviceLink link;
            ASSERT_TRUE(link.Open(false));
            games = backups::ReadDeviceGames(link);
        }
        EXPECT_EQ(games.listed, c.after == backups::ContentKind::GameMenu);
    }
}

// The mode after the last packet, on a device scripted to answer as told: the apply's own answer
// is not looked at; the second query decides; a query without answer applies nothing.
TEST(RomModeApply, TheSecondAnswerDecides)
{
    struct Case
    {
        const char* name;
        std::vector<std::optional<std::uint8_t>> answers; // to the mode packets, in order
        std::size_t modePackets;
        std::string last;
    };
    const Case cases[] = {
        {"already set", {0x0F}, 1, "Write complite."},
        {"apply answers something else, then set", {0x00, 0x00, 0x0F}, 3, "Write complite."},
        {"not taken",
         {0x00, 0x0F, 0x00},
         3,
         "ROM mode error: 0x0F not set, the device reports 0x00!"},
        {"query not answered",
         {std::nullopt},
         1,
         "ROM mode error: the device did not answer the mode query (0x0F to set)!"},
        {"second query not answered",
         {0x00, 0x0F, std::nullopt},
         3,
         "ROM mode error: the device did not answer the mode query (0x0F to set)!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testing::TempDir bus;
        settings::SetOverride(settings::kDeviceDir, bus.Path().string());
        settings::SetOverride(settings::kReadTimeoutMs, "100");
        settings::SetOverride(settings::kDevicePath, "");
        testing::ScriptedPeer peer(bus.Path());
        std::size_t modeIndex = 0;
        // The peer's thread records; the test reads after the run (a socket orders the two, which
        // ThreadSanitizer cannot see).
        std::mutex appliesMutex;
        std::vector<std::uint8_t> applies;
        peer.SetHandler(
            [&](const testing::Bytes& m) -> std::vector<testing::Bytes>
            {
                if (m.size() != 8 || m[0] != device::kOpSetRomMode)
                    return {};
                const std::lock_guard lock(appliesMutex);
                applies.push_back(m[2]);
                const auto answer = modeIndex < c.answers.size() ? c.answers[modeIndex] : 0;
                ++modeIndex;
                if (!answer)
                    return {};
                return {{*answer, 0, m[1], m[2]}};
            });
        ContentImage image;
        ASSERT_TRUE(image.Allocate());
        std::fill_n(image.Data(), kWritePacketBytes, 0x5A);
        image.m_dwContentLength = kWritePacketBytes;
        image.m_byRomMode = kMenuRomMode;
        runner::RecordingSink sink;
        runner::RunStateWord state{RunState::Running};
        ContentWriter writer(image, sink, state);
        device::DeviceSession session;
        ASSERT_TRUE(session.Acquire(device::DefaultTarget()));
        EXPECT_EQ(writer.WriteContent(session), c.last == "Write complite.");
        EXPECT_EQ(sink.LastAction(), c.last);
        const std::lock_guard lock(appliesMutex);
        EXPECT_EQ(applies.size(), c.modePackets);
        // Only the second packet applies; a failed first query is never followed by an apply.
        for (std::size_t i = 0; i < applies.size(); ++i)
            EXPECT_EQ(applies[i], i == 1 ? device::kRomModeApply : device::kRomModeQuery) << i;
        settings::ClearOverride(settings::kDeviceDir);
        settings::ClearOverride(settings::kReadTimeoutMs);
        settings::ClearOverride(settings::kDevicePath);
    }
}

// The sector decision on bytes alone: erase only where a bit must rise; write only the packets
// that differ afterwards (after an erase: those that are not wholly erased bytes).
TEST(FlashChanges, EraseWhereABitMustRiseWriteWhatDiffers)
{
    constexpr std::uint32_t kPacket = 4;
    using B = std::vector<std::uint8_t>;
    struct Case
    {
        const char* name;
        B target, flash;
        bool erase;
        std::vector<bool> writes;
    };
    const Case cases[] = {
        {"equal", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, false, {false, false}},
        {"erased flash: bits only fall",
         {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF},
         B(8, 0xFF),
         false,
         {true, false}},
        {"a bit falls in the second packet",
         {1, 2, 3, 4, 5, 6, 7, 8},
         {1, 2, 3, 4, 5, 6, 7, 9},
         false,
         {false, true}},
        {"a bit must rise: erase, then every packet not wholly erased",
         {1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF},
         {1, 2, 3, 4, 0, 0, 0, 0},
         true,
         {true, false}},
        {"one rising bit in the last byte",
         {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1},
         B(8, 0),
         true,
         {false, true}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SectorChange change = PlanSector(c.target, c.flash, kPacket);
        EXPECT_EQ(change.erase, c.erase);
        EXPECT_EQ(change.writePacket, c.writes);
    }
}

} // namespace
} // namespace tavrin::content
