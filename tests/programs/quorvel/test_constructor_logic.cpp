// SPDX-License-Identifier: GPL-3.0-or-later
// The Constructor page's decisions, driven without a display through a recording view.
#include "archive_maker.h"
#include "backups/sram_backup.h"
#include "constructor_logic.h"
#include "device/device_link.h"
#include "device/device_session.h"
#include "emulator/emulator.h"
#include "patch_encoders.h"
#include "runner/recording_sink.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>

using namespace quorvel;
using tavrin::content::DeviceCapacity;
using tavrin::content::RomChoice;

namespace
{

// Calls the page's handlers on ConstructorLogic and checks the plan, the texts and the control
// states that FakeView recorded. The first fixture passes in a capacity function whose answer a
// test can change between calls, which stands for a device coming, going or shrinking. The write
// fixture instead runs against an emulator: SetUp, OnAdd, PrepareWrite and RunWrite in that order,
// then a look at the device state, the backup folder and the recorded actions. ROM choices come
// from sample files that are examined for real, so page counts and titles are those of actual
// files.
const std::filesystem::path kSamples = std::filesystem::path(TAVRIN_BINARY_DIR) / "samples";

// Gives the choice a file dialog would deliver: the sample's header is examined under the Quorvel
// rules, and the path is kept with the result.
RomChoice Examined(const char* name)
{
    tavrin::rom::RomHeaderFinder finder(tavrin::rom::kQuorvelRules);
    finder.LoadRomFile(kSamples / name);
    return tavrin::content::MakeRomChoice(finder.Info(), kSamples / name);
}

// Takes the place of the page. Calls from the logic are stored in public fields, and a test fills
// `choices`, `answerYes` and `singleRomChecked` beforehand to play the user.
class FakeView final : public ConstructorView
{
public:
    void EnableControl(PlanControl control, bool enable) override { enabled[control] = enable; }
    bool IsControlEnabled(PlanControl control) const override
    {
        // A control that was not set yet counts as enabled, like a newly made window control. A
        // test for "disabled" therefore proves that the logic switched it off.
        const auto it = enabled.find(control);
        return it == enabled.end() || it->second;
    }
    bool IsSingleRomChecked() const override { return singleRomChecked; }
    void CheckSingleRom(bool checked) override { singleRomChecked = checked; }
    void SetAddCaption(std::string_view caption) override { addCaption = caption; }
    void ShowCapacity(const CapacityTexts& texts) override { capacity = texts; }
    void ClearGrid() override { grid.clear(); }
    void AppendEntry(std::size_t index, const tavrin::content::PlanEntry& entry) override
    {
        // Entries have to arrive in plan order from 0 after a ClearGrid; a skipped or repeated
        // index, or a grid not cleared first, fails here.
        EXPECT_EQ(index, grid.size());
        grid.push_back(entry.groupName);
    }
    std::optional<RomChoice> ChooseRomFile() override
    {
        // No queued choice means that the user cancelled the dialog.
        if (choices.empty())
            return std::nullopt;
        RomChoice choice = choices.front();
        choices.pop_front();
        return choice;
    }
    bool AskYesNo(std::string_view question) override
    {
        questions.emplace_back(question);
        return answerYes;
    }
    void ShowStopMessage(std::string_view text) override { stopMessages.emplace_back(text); }
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }

    std::map<PlanControl, bool> enabled;
    bool singleRomChecked = false;
    std::string addCaption;
    CapacityTexts capacity;
    std::vector<std::string> grid;
    std::deque<RomChoice> choices;
    bool answerYes = false;
    std::vector<std::string> questions;
    std::vector<std::string> stopMessages;
    std::vector<std::string> messages;
};

class ConstructorLogicTest : public ::testing::Test
{
protected:
    FakeView m_view;
    // Read through the lambda at every call, so assigning to it changes what the logic finds next.
    // It is declared before m_logic, as is m_view, because members are built in order and m_logic
    // refers to both.
    DeviceCapacity m_device{128, 256};
    ConstructorLogic m_logic{m_view, [this] { return m_device; }};
};

// The controls that need a device. Refresh is left out, since it must stay usable to look for one.
constexpr PlanControl kPlanControls[] = {
    PlanControl::SingleRom, PlanControl::Add,      PlanControl::Clear, PlanControl::Verify,
    PlanControl::Write,     PlanControl::Progress, PlanControl::Grid};

TEST_F(ConstructorLogicTest, SetUpWithoutADeviceLeavesOnlyRefreshUsable)
{
    // Zero capacity is how the logic learns that no device answers.
    m_device = {};
    m_logic.SetUp();
    EXPECT_TRUE(m_view.singleRomChecked);
    EXPECT_EQ(m_view.addCaption, "Open");
    for (PlanControl control : kPlanControls)
        EXPECT_FALSE(m_view.IsControlEnabled(control)) << static_cast<int>(control);
    EXPECT_TRUE(m_view.IsControlEnabled(PlanControl::Refresh));
    EXPECT_EQ(m_view.capacity, (CapacityTexts{"0", "0", "0", "0"}));
    EXPECT_TRUE(m_view.stopMessages.empty());

    // The device comes: Refresh enables everything and shows it.
    m_device = {128, 256};
    m_logic.OnRefresh();
    for (PlanControl control : kPlanControls)
        EXPECT_TRUE(m_view.IsControlEnabled(control)) << static_cast<int>(control);
    EXPECT_EQ(m_view.capacity, (CapacityTexts{"128", "128", "256", "256"}));
}

TEST_F(ConstructorLogicTest, ModeSwitchCaptionsAddAndChargesTheMenuPage)
{
    m_logic.SetUp();
    m_view.choices = {Examined("lorom-sample.smc")};
    m_logic.OnAdd();
    ASSERT_EQ(m_view.grid.size(), 1u);
    // Single ROM: the one entry takes the whole device.
    EXPECT_EQ(m_view.capacity, (CapacityTexts{"128", "0", "256", "0"}));

    // The box changes first and its handler runs second, as with a real click; OnSingleRom takes
    // the mode from the view.
    m_view.singleRomChecked = false;
    m_logic.OnSingleRom();
    EXPECT_EQ(m_view.addCaption, "Add");
    EXPECT_TRUE(m_view.grid.empty());
    // One of the 128 pages is charged for the menu even with an empty plan, which leaves 127.
    EXPECT_EQ(m_view.capacity, (CapacityTexts{"128", "127", "256", "256"}));

    m_view.choices = {Examined("lorom-sample.smc"), Examined("hirom-sample.smc")};
    m_logic.OnAdd();
    m_logic.OnAdd();
    EXPECT_EQ(m_view.grid, (std::vector<std::string>{"1. lorom-sample.smc (PG Used: 4)",
                                                     "2. hirom-sample.smc (PG Used: 8)"}));
    // Pages: 1 for the menu, 4 and 8 for the ROMs, so 128 - 13 = 115. The two Save RAMs together
    // take 80 of the 256.
    EXPECT_EQ(m_view.capacity, (CapacityTexts{"128", "115", "256", "176"}));

    // Back to Single ROM: the plan is cleared, and each Open replaces the entry.
    m_view.singleRomChecked = true;
    // OnSingleRom is not called this time, so OnAdd has to notice the changed box itself, clear
    // the plan and set the caption.
    m_view.choices = {Examined("plain-sample.smc"), Examined("hirom-sample.smc")};
    m_logic.OnAdd();
    m_logic.OnAdd();
    EXPECT_EQ(m_view.addCaption, "Open");
    // The same ROM that took 8 pages in the menu plan is charged all 128 as a Single ROM.
    EXPECT_EQ(m_view.grid, (std::vector<std::string>{"1. hirom-sample.smc (PG Used: 128)"}));
    EXPECT_EQ(m_logic.Plan().Entries().size(), 1u);
}

// A patch chosen in an entry's "Patch" row: the ROM is examined again with it in its place, the
// pages are counted anew; a patch that does not apply, or no longer fits, changes nothing.
TEST_F(ConstructorLogicTest, APatchReExaminesTheEntryInItsPlace)
{
    tavrin::testing::TempDir dir;
    auto read = [](const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    // The stream is a temporary, closed at the end of its statement, so the file is complete
    // before its path is returned.
    auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes)
    {
        std::ofstream(dir.Path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return (dir.Path() / name).string();
    };
    const auto lorom = read(kSamples / "lorom-sample.smc");
    auto grown = lorom;
    // 0x80000 bytes in 8 pages makes 64 KiB a page, so the patch doubles the entry's share.
    grown.resize(0x80000, 0xEA); // 8 pages instead of 4
    const std::string title = "PATCHED LOROM";
    // 0x7FC0 is where a LoROM header keeps its title. A new title there lets the test tell that
    // the patched bytes were examined, not those of the file on disk.
    std::copy(title.begin(), title.end(), grown.begin() + 0x7FC0);
    const std::string bps = write("grow.bps", tavrin::testing::EncodeBps(lorom, grown));
    // A BPS patch carries a checksum of its source, so one made from the HiROM sample cannot apply
    // to the LoROM entry.
    const std::string foreign = write(
        "foreign.bps", tavrin::testing::EncodeBps(read(kSamples / "hirom-sample.smc"), grown));

    m_logic.SetUp();
    m_view.singleRomChecked = false;
    m_logic.OnSingleRom();
    m_view.choices = {Examined("lorom-sample.smc"), Examined("hirom-sample.smc")};
    m_logic.OnAdd();
    m_logic.OnAdd();
    // A copy, not a reference: the plan changes below and is compared with this state again later.
    const auto planned = m_logic.Plan().Entries();

    ASSERT_TRUE(m_logic.OnPatch(0, bps)) << (m_view.messages.empty() ? "" : m_view.messages.back());
    EXPECT_EQ(m_view.grid, (std::vector<std::string>{"1. lorom-sample.smc (PG Used: 8)",
                                                     "2. hirom-sample.smc (PG Used: 8)"}));
    // 1 + 8 + 8 = 17 pages used, 128 - 17 = 111 free; the Save RAM count is untouched by the
    // patch.
    EXPECT_EQ(m_view.capacity, (CapacityTexts{"128", "111", "256", "176"}));
    const auto& entry = m_logic.Plan().Entries()[0];
    EXPECT_EQ(entry.patch, bps);
    // Compared by prefix, as the title field may be longer than the text written into it.
    EXPECT_EQ(entry.Text(tavrin::content::kPropGameTitle).substr(0, title.size()), title);
    EXPECT_EQ(m_logic.Plan().Entries()[1], planned[1]);

    // A patch for another ROM: told, and the entry keeps its patch.
    const auto patched = m_logic.Plan().Entries();
    EXPECT_FALSE(m_logic.OnPatch(0, foreign));
    ASSERT_FALSE(m_view.messages.empty());
    EXPECT_NE(m_view.messages.back().find("made for another ROM"), std::string::npos)
        << m_view.messages.back();
    EXPECT_EQ(m_logic.Plan().Entries(), patched);

    // The patch emptied: the ROM as it is again.
    ASSERT_TRUE(m_logic.OnPatch(0, ""));
    EXPECT_EQ(m_logic.Plan().Entries(), planned);
    EXPECT_EQ(m_view.capacity, (CapacityTexts{"128", "115", "256", "176"}));

    // On a device with room for the plan but not for the grown ROM: refused, nothing changes.
    m_device = {14, 256};
    m_view.messages.clear();
    EXPECT_FALSE(m_logic.OnPatch(0, bps));
    EXPECT_EQ(m_view.messages,
              (std::vector<std::string>{std::string(tavrin::content::kMsgNoFreeSpace)}));
    EXPECT_EQ(m_logic.Plan().Entries(), planned);
    EXPECT_EQ(m_logic.Plan().UsedPages(), 13u);
}

TEST_F(ConstructorLogicTest, AnInvalidFileIsTakenOnlyOnYes)
{
    m_logic.SetUp();
    m_view.singleRomChecked = false;
    m_logic.OnSingleRom();
    RomChoice invalid = Examined("lorom-sample.smc");
    // The path stays, so what makes the choice invalid is the missing header information alone.
    invalid.info = {}; // never examined: not valid
    m_view.choices = {invalid};
    m_view.answerYes = false;
    m_logic.OnAdd();
    ASSERT_EQ(m_view.questions.size(), 1u);
    EXPECT_EQ(m_view.questions[0], tavrin::content::kMsgRomNotValid);
    EXPECT_TRUE(m_view.grid.empty());
    EXPECT_TRUE(m_logic.Plan().Entries().empty());

    // The same file is offered again: the first refusal must leave nothing behind that decides the
    // second answer.
    m_view.choices = {invalid};
    m_view.answerYes = true;
    m_logic.OnAdd();
    EXPECT_EQ(m_view.grid.size(), 1u);

    // A cancelled dialog changes nothing and asks nothing.
    m_logic.OnAdd();
    EXPECT_EQ(m_view.questions.size(), 2u);
    EXPECT_EQ(m_view.grid.size(), 1u);
}

TEST_F(ConstructorLogicTest, AddWithoutADeviceTellsSoAndDisablesThePage)
{
    m_logic.SetUp();
    m_view.choices = {Examined("lorom-sample.smc")};
    // The device goes away after SetUp found it, so OnAdd has to ask for the capacity again
    // instead of relying on the controls still being enabled.
    m_device = {};
    m_logic.OnAdd();
    EXPECT_EQ(m_view.messages, (std::vector<std::string>{"No device found!"}));
    EXPECT_TRUE(m_view.grid.empty());
    EXPECT_FALSE(m_view.IsControlEnabled(PlanControl::Add));
    EXPECT_FALSE(m_view.IsControlEnabled(PlanControl::Write));
}

// A run's end enables "Single ROM" only when it was enabled as the run began.
TEST_F(ConstructorLogicTest, EnableControlsRestoresSingleRomAsItWas)
{
    // Both passes use the same logic object, so the second also shows that the state remembered in
    // the first is not reused.
    for (const bool enabledBefore : {true, false})
    {
        m_logic.SetUp();
        // Set after SetUp, which sets the control states itself and would overwrite these.
        m_view.EnableControl(PlanControl::SingleRom, enabledBefore);
        // Switched on here so that the check below can tell whether EnableControls(false) touched
        // it.
        m_view.EnableControl(PlanControl::Progress, true);
        m_logic.EnableControls(false);
        for (PlanControl control :
             {PlanControl::SingleRom, PlanControl::Refresh, PlanControl::Add, PlanControl::Clear,
              PlanControl::Verify, PlanControl::Write, PlanControl::Grid})
            EXPECT_FALSE(m_view.IsControlEnabled(control)) << static_cast<int>(control);
        EXPECT_TRUE(m_view.IsControlEnabled(PlanControl::Progress)) << "not one of the run's";
        m_logic.EnableControls(true);
        EXPECT_EQ(m_view.IsControlEnabled(PlanControl::SingleRom), enabledBefore);
        EXPECT_TRUE(m_view.IsControlEnabled(PlanControl::Refresh));
        EXPECT_TRUE(m_view.IsControlEnabled(PlanControl::Write));
    }
}

TEST(ConstructorLogic, NoContentBufferShowsTheErrorAndRefusesWrites)
{
    FakeView view;
    // The third argument prepares the content buffer; returning false plays a failed allocation.
    // The capacity is normal, so the error can come from nothing else.
    ConstructorLogic logic(
        view,
        [] {
            return DeviceCapacity{128, 256};
        },
        [](tavrin::content::ContentImage&) { return false; });
    logic.SetUp();
    EXPECT_EQ(view.stopMessages, (std::vector<std::string>{"Memory allocation error!"}));
    EXPECT_FALSE(logic.HasContentBuffer());

    tavrin::runner::RecordingSink sink;
    // With an empty plan the answer is "Nothing to write!" although the buffer is missing too, so
    // the plan is checked first. Once an entry is added, the missing buffer is what stops the
    // write.
    EXPECT_FALSE(logic.PrepareWrite(sink, false));
    EXPECT_EQ(sink.LastAction(), "Nothing to write!");
    view.choices = {Examined("lorom-sample.smc")};
    logic.OnAdd();
    EXPECT_FALSE(logic.PrepareWrite(sink, false));
    EXPECT_EQ(sink.LastAction(), "Memory allocation error!");
}

// An erase poll pause out of its range would make a write fail or spin: it is refused before
// the run starts.
TEST_F(ConstructorLogicTest, AnErasePollOutOfItsRangeRefusesTheWrite)
{
    m_logic.SetUp();
    m_view.choices = {Examined("lorom-sample.smc")};
    m_logic.OnAdd();
    tavrin::runner::RecordingSink sink;
    {
        // Lives in its own block, so the bad value is gone before the second setting is made.
        tavrin::testing::ScopedSetting poll(tavrin::settings::kErasePollMs, "0");
        EXPECT_FALSE(m_logic.PrepareWrite(sink, false));
        EXPECT_EQ(sink.LastAction(), "Bad setting erase_poll_ms: 0 is outside 1..1000");
    }
    tavrin::testing::ScopedSetting poll(tavrin::settings::kErasePollMs, "5");
    EXPECT_TRUE(m_logic.PrepareWrite(sink, false));
}

// Write on a device (the emulator) with a Save RAM pattern: the whole Save RAM is kept in a
// backup file, named in "Current action", before anything is erased, as tavrin write does.
class ConstructorWriteTest : public ::testing::Test
{
protected:
    // Seeded into the device so that a test can compare it after a refused write and see that no
    // erase was counted.
    static constexpr std::uint32_t kCounterBefore = 7;

    void StartDevice(tavrin::emu::Faults faults = {})
    {
        tavrin::emu::EmulatorOptions options;
        // The same folder that m_deviceDir names, where the logic looks for the device.
        options.root = m_dir.Path() / "bus";
        options.interpreter.faults = faults;
        options.prepareState = [](tavrin::emu::DeviceState& s, std::string&)
        {
            for (std::size_t i = 0; i < s.sram.size(); ++i)
                s.sram[i] = static_cast<std::uint8_t>(i * 7 + 3);
            s.eraseCounter = kCounterBefore;
            return true;
        };
        m_emulator.emplace(std::move(options));
        std::string error;
        ASSERT_TRUE(m_emulator->Start(error)) << error;
    }

    // Plans one sample in Single ROM mode and runs Write; the run's result.
    int Write()
    {
        m_logic.SetUp();
        m_view.choices.push_back(Examined("lorom-sample.smc"));
        m_logic.OnAdd();
        EXPECT_EQ(m_logic.Plan().Entries().size(), 1u);
        // The caller marks the run as running, and RunWrite must leave it idle however it ends; a
        // page that waits for Idle depends on that.
        tavrin::runner::RunStateWord state{tavrin::runner::RunState::Running};
        if (!m_logic.PrepareWrite(m_sink, false))
            return -1;
        const int result = m_logic.RunWrite(m_sink, state);
        EXPECT_EQ(state.load(), tavrin::runner::RunState::Idle);
        return result;
    }

    std::vector<std::filesystem::path> Backups() const
    {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        // With an error code, a missing folder gives an empty range instead of an exception, so
        // "no backup was made" comes out as an empty list.
        for (const auto& e : std::filesystem::directory_iterator(BackupDir(), ec))
            files.push_back(e.path());
        return files;
    }
    std::filesystem::path BackupDir() const { return m_dir.Path() / "backups"; }

    // Declared first because the settings below are built from its path, and destroyed last, after
    // the emulator that works inside it.
    tavrin::testing::TempDir m_dir;
    tavrin::testing::ScopedSetting m_deviceDir{tavrin::settings::kDeviceDir,
                                               (m_dir.Path() / "bus").string()};
    tavrin::testing::ScopedSetting m_backupDir{tavrin::settings::kSramBackupDir,
                                               BackupDir().string()};
    // The smallest pause of the accepted range 1..1000, which keeps the waits during an erase
    // short.
    tavrin::testing::ScopedSetting m_poll{tavrin::settings::kErasePollMs, "1"};
    std::optional<tavrin::emu::CEmulator> m_emulator;
    FakeView m_view;
    // No capacity function is passed, unlike in ConstructorLogicTest, so the default one is used
    // with the emulator behind it.
    ConstructorLogic m_logic{m_view};
    tavrin::runner::RecordingSink m_sink;
};

TEST_F(ConstructorWriteTest, WriteBacksUpTheWholeSaveRamFirstAndNamesTheFile)
{
    StartDevice();
    // Taken before the write, since the backup has to match what the device held at that point.
    const auto sramBefore = m_emulator->StateSnapshot().sram;
    ASSERT_EQ(Write(), 0) << m_sink.LastAction();
    const auto files = Backups();
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0], std::ios::binary);
    const std::vector<std::uint8_t> saved{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(saved, sramBefore);
    const auto actions = m_sink.Actions();
    // The message must carry the full path, as it is how the user learns where the backup went.
    const std::string told = "Save RAM backup: " + files[0].string() + " (32 KiB)";
    const auto at = std::find(actions.begin(), actions.end(), told);
    ASSERT_NE(at, actions.end()) << told;
    const auto erase = std::find(actions.begin(), actions.end(), "Erase device content...");
    EXPECT_LT(at, erase) << "the backup comes before the erase";
    EXPECT_EQ(actions.back(), "Write complite.");
}

TEST_F(ConstructorWriteTest, NothingIsErasedWhenTheBackupFails)
{
    tavrin::emu::Faults faults;
    // The emulator answers reads at this address unreliably, so the backup cannot complete and the
    // write has to stop there.
    faults.flakySramReadAddress = 0x206000;
    StartDevice(faults);
    const auto flashBefore = m_emulator->StateSnapshot().flash;
    EXPECT_EQ(Write(), 1);
    // rfind with position 0 tests for a prefix; the reason that follows it is left open.
    EXPECT_EQ(m_sink.LastAction().rfind("Save RAM backup failed, nothing was erased: ", 0), 0u)
        << m_sink.LastAction();
    const auto after = m_emulator->StateSnapshot();
    EXPECT_EQ(after.eraseCounter, kCounterBefore);
    EXPECT_EQ(after.flash, flashBefore);
    // A failed backup must not leave a partial file that could pass for a good one.
    EXPECT_TRUE(Backups().empty());
    EXPECT_EQ(m_sink.Lines().back(), "finished:failed") << "the page enables its controls again";
    for (PlanControl control : kPlanControls)
        EXPECT_TRUE(m_view.IsControlEnabled(control)) << static_cast<int>(control);
}

// The device held elsewhere when the run starts: the run ends as a write that finds the device
// busy does, before the backup or anything else touched it.
TEST_F(ConstructorWriteTest, AHeldDeviceIsToldBusyAndNothingIsBackedUpOrErased)
{
    // Two ways to hold a device: a session's lock and an open link. Each `hold` uses the one
    // argument it needs and leaves the other idle.
    const struct
    {
        const char* holder;
        std::function<bool(std::optional<tavrin::device::CDeviceLink>&,
                           tavrin::device::DeviceSession&)>
            hold;
    } holders[] = {
        {"another program (its lock on the device)",
         [](auto&, tavrin::device::DeviceSession& session)
         { return session.Acquire(tavrin::device::DefaultTarget()).Ok(); }},
        {"another run of this program (its open link)",
         [](std::optional<tavrin::device::CDeviceLink>& link, auto&)
         { return link.emplace().Open(false); }},
    };
    StartDevice();
    m_logic.SetUp();
    for (const auto& h : holders)
    {
        SCOPED_TRACE(h.holder);
        // Empties the plan of the pass before, so that both start alike.
        m_logic.OnClear();
        m_view.choices.push_back(Examined("lorom-sample.smc"));
        m_logic.OnAdd();
        ASSERT_EQ(m_logic.Plan().Entries().size(), 1u);
        // Prepared while the device is still free; it is taken just afterwards, so the run itself
        // meets the busy device and not the preparation.
        ASSERT_TRUE(m_logic.PrepareWrite(m_sink, false)) << m_sink.LastAction();
        const tavrin::emu::DeviceState before = m_emulator->StateSnapshot();

        std::optional<tavrin::device::CDeviceLink> link;
        tavrin::device::DeviceSession session;
        ASSERT_TRUE(h.hold(link, session));
        tavrin::runner::RunStateWord state{tavrin::runner::RunState::Running};
        EXPECT_EQ(m_logic.RunWrite(m_sink, state), 1);
        EXPECT_EQ(m_sink.LastAction(), "Device Busy by another process!");
        EXPECT_EQ(state.load(), tavrin::runner::RunState::Idle);
        for (PlanControl control : kPlanControls)
            EXPECT_TRUE(m_view.IsControlEnabled(control)) << static_cast<int>(control);
        // Both are released whichever was used, so the next pass can prepare its write; resetting
        // an empty optional does nothing.
        link.reset();
        session.Release();
        EXPECT_TRUE(m_emulator->StateSnapshot() == before) << "the device was touched";
        EXPECT_TRUE(Backups().empty());
    }
}

TEST_F(ConstructorWriteTest, TheSettingTurnsTheBackupOff)
{
    // Set before the device starts and in force until the test ends, so it covers the whole run.
    tavrin::testing::ScopedSetting off{tavrin::backups::kSramBackupSetting, "0"};
    StartDevice();
    ASSERT_EQ(Write(), 0) << m_sink.LastAction();
    EXPECT_TRUE(Backups().empty());
    for (const std::string& action : m_sink.Actions())
        EXPECT_EQ(action.find("Save RAM backup"), std::string::npos) << action;
}

TEST(ConstructorCapacity, FreeCountsAreSignedDecimals)
{
    tavrin::content::ContentPlan plan;
    plan.SetSingleRom(false); // page 0 charged
    // With no device, the page charged for the menu gives 0 - 1, shown as -1; an unsigned count
    // would wrap to a huge number.
    EXPECT_EQ(FormatCapacity({0, 0}, plan), (CapacityTexts{"0", "-1", "0", "0"}));
    // Only the page count pays for the menu: 64 - 1 = 63, while the Save RAM stays at 1024 free.
    EXPECT_EQ(FormatCapacity({64, 1024}, plan), (CapacityTexts{"64", "63", "1024", "1024"}));
}

} // namespace

// `quorvel ROM...`: each file as Add takes it. One file opens as a Single ROM, several make a
// menu plan in their order; a file without a header asks Add's question, one that cannot be read
// is named and left out while the others still go in.
TEST_F(ConstructorLogicTest, FilesFromTheCommandLineGoInAsAddTakesThem)
{
    const std::filesystem::path missing = kSamples / "no-such-rom.smc";
    // Readable but without a ROM header, which separates the question asked here from the error
    // for the missing file.
    const std::filesystem::path notRom = std::filesystem::path(TAVRIN_SOURCE_DIR) / "README.md";
    struct Case
    {
        const char* what;
        std::vector<std::filesystem::path> files;
        bool answerYes;
        bool singleRomAfter;
        std::size_t entries;
        std::size_t questions;
        std::size_t messages;
    };
    // After the files come the answer to give, the expected Single ROM state, and the numbers of
    // entries, questions and messages. The last case names three files and gets two entries: the
    // mode stays a menu although one file is left out.
    const Case cases[] = {
        {"one ROM", {kSamples / "lorom-sample.smc"}, false, true, 1, 0, 0},
        {"two ROMs",
         {kSamples / "lorom-sample.smc", kSamples / "hirom-sample.smc"},
         false,
         false,
         2,
         0,
         0},
        {"not a ROM, answered No", {notRom}, false, true, 0, 1, 0},
        {"not a ROM, answered Yes", {notRom}, true, true, 1, 1, 0},
        {"an unreadable file among ROMs",
         {kSamples / "lorom-sample.smc", missing, kSamples / "hirom-sample.smc"},
         false,
         false,
         2,
         0,
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new view and logic for each case, so no counts, messages or plan entries carry over.
        FakeView fresh;
        ConstructorLogic page{fresh, [this] { return m_device; }};
        page.SetUp();
        fresh.answerYes = c.answerYes;
        page.OpenFiles(c.files);
        EXPECT_EQ(fresh.singleRomChecked, c.singleRomAfter);
        EXPECT_EQ(page.Plan().Entries().size(), c.entries);
        EXPECT_EQ(fresh.grid.size(), c.entries);
        if (fresh.grid.size() == 2) // in the order named
        {
            EXPECT_NE(fresh.grid[0].find("lorom-sample"), std::string::npos) << fresh.grid[0];
            EXPECT_NE(fresh.grid[1].find("hirom-sample"), std::string::npos) << fresh.grid[1];
        }
        EXPECT_EQ(fresh.questions.size(), c.questions);
        // ASSERT, because the first message is indexed just below.
        ASSERT_EQ(fresh.messages.size(), c.messages);
        if (c.messages)
        {
            EXPECT_NE(fresh.messages[0].find("no-such-rom.smc"), std::string::npos);
            EXPECT_NE(fresh.messages[0].find("Can't open file!"), std::string::npos);
        }
    }

    // An archive: a member named as on tavrin's command line goes in under its own name; an
    // archive of several without one is told, with its members.
    tavrin::testing::TempDir dir;
    const auto zip = dir.Path() / "two.zip";
    auto read = [](const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    const auto bytes =
        tavrin::testing::MakeArchive(tavrin::testing::ArchiveKind::Zip,
                                     {{"lorom-sample.smc", read(kSamples / "lorom-sample.smc")},
                                      {"hirom-sample.smc", read(kSamples / "hirom-sample.smc")}});
    std::ofstream(zip, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    FakeView fresh;
    ConstructorLogic page{fresh, [this] { return m_device; }};
    page.SetUp();
    // Two arguments make a menu plan, so the member is charged its 8 pages and not the whole
    // device. The bare archive names no member and holds two ROMs, so it is refused with a message
    // while the first entry stays.
    page.OpenFiles({zip.string() + ":hirom-sample.smc", zip});
    EXPECT_EQ(fresh.grid, (std::vector<std::string>{"1. hirom-sample.smc (PG Used: 8)"}));
    // The entry keeps archive and member together, as the archive's path alone would not tell
    // which ROM it came from.
    EXPECT_EQ(page.Plan().Entries().at(0).Text(tavrin::content::kPropFileName),
              zip.string() + ":hirom-sample.smc");
    ASSERT_EQ(fresh.messages.size(), 1u);
    EXPECT_NE(fresh.messages[0].find("holds 2 ROMs"), std::string::npos) << fresh.messages[0];
}
