// SPDX-License-Identifier: GPL-3.0-or-later
// The write run against the emulator: what the flash holds afterwards, which sectors were
// erased, the mode byte and the erase counter, and how every fault and every stop ends the run.
#include "content/content_writer.h"
#include "content/format_text.h"
#include "content_test_support.h"
#include "emulator/emulator.h"
#include "runner/recording_sink.h"
#include "runner/run_controller.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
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
    std::function<void(std::uint32_t)> onPos;

    void SetCurrentAction(std::string_view text) override
    {
        RecordingSink::SetCurrentAction(text);
        if (onAction)
            onAction(text);
    }
    void SetProgressPos(std::uint32_t pos) override
    {
        RecordingSink::SetProgressPos(pos);
        if (onPos)
            onPos(pos);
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

    int Run(bool verify)
    {
        PlanSnapshot snapshot;
        if (!CollectRomItems(m_plan, snapshot, m_sink))
            return -1;
        m_state = RunState::Running;
        return WriteThreadProc(
            snapshot, m_image, m_sink, m_state,
            {.verify = verify, .erasePollInterval = std::chrono::milliseconds(1)});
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
    EXPECT_EQ(Logged("rom mode").size(), 2u); // query, then apply

    EXPECT_EQ(m_state.load(), RunState::Idle);
    const auto actions = m_sink.Actions();
    EXPECT_EQ(actions.back(), "Write complite.");
    for (const char* text :
         {"Get device info...", "Erase device content...",
          "Erasing sector: 0x0, named: \"Block00\"", "Erasing sector: 0x220000, named: \"Block41\"",
          "Write data content..."})
        EXPECT_NE(std::find(actions.begin(), actions.end(), text), actions.end()) << text;
    const auto lines = m_sink.Lines();
    const std::vector<std::string> tail(lines.end() - 4, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"action:Write complite.", "controls:on",
                                              "caption:Write", "clock:stop"}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "clock:stop-reset"), 0);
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
        {"gone before the write", Act::LoseDevice, {}, "No Device found!",
         "Erasing sector: 0x410000, named: \"Block08\""},
        {"endless erase", Act::None, [](emu::Faults& f) { f.eraseNeverCompletes = true; },
         "Erasing content error!", "Sector 0x0, named: \"Block00\" erase error!"},
        {"gone during write", Act::None, [](emu::Faults& f) { f.detachInDataPhase = true; },
         // The first packet's data may still be handed over before the device is gone.
         "Write error: Packet: 0x000000!|Read back error: Packet: 0x000000!"},
        {"verify mismatch", Act::None, [=](emu::Faults& f) { f.flipReadAddress = flipAt; },
         "Verify error: Packet: 0x020000, Addr:0x1234. Result ["},
        {"mode not answered", Act::None,
         [](emu::Faults& f) { f.noReplyOpcode = device::kOpSetRomMode; },
         "ROM mode error: 0x0F not set!"},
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
        m_sink.onPos = {};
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
            m_sink.onAction = [](std::string_view action)
            {
                if (action == "Erasing sector: 0x410000, named: \"Block08\"")
                    settings::SetOverride(settings::kDevicePath, "/no/such/device");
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
            m_sink.onPos = [&](std::uint32_t)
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
        EXPECT_EQ(lines.back(), "controls:on");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "clock:start"), c.clockStarted ? 1 : 0);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "clock:stop"), 0);
        if (c.clockStarted)
        {
            const std::vector<std::string> tail(lines.end() - 3, lines.end());
            EXPECT_EQ(tail, (std::vector<std::string>{"clock:stop-reset", "caption:Write",
                                                      "controls:on"}));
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
                result = WriteThreadProc(snapshot, m_image, m_sink, m_state,
                                         {.erasePollInterval = std::chrono::milliseconds(5)});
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
    EXPECT_NE(std::find(lines.begin(), lines.end(), "button:off"), lines.end());
    EXPECT_EQ(lines.back(), "controls:on");
    EXPECT_EQ(m_emulator->StateSnapshot().romMode, kModeBefore);
}

} // namespace
} // namespace tavrin::content
