// SPDX-License-Identifier: GPL-3.0-or-later
// The sheet while another program holds the device: the tavrin command line reading the Save
// RAM, its first page's answer late so that it keeps the device for as long as the test needs.
#include "backups.h"
#include "backups_test_support.h"
#include "constructor.h"
#include "sheet_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <mutex>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

using namespace quorvel;
using namespace quorvel::testing;
using namespace tavrin::ui::testing;
namespace ids = quorvel::backups_ids;

namespace
{

constexpr int kConstructorTab = 0;
constexpr int kBackupsTab = 1;
constexpr const char* kBusy = "Device Busy by another process!";

wxString TextOf(wxWindow* page, int id)
{
    auto* field = dynamic_cast<wxTextCtrl*>(page->FindWindow(id));
    return field ? field->GetValue() : wxString("(no field)");
}

} // namespace

// The Constructor's Write and a Save RAM read both refuse at once with the busy message, and
// neither touches the device or makes the chosen file.
TEST_F(SheetTest, WhileAnotherProgramHoldsTheDeviceWriteAndSaveRamReadRefuseAndChangeNothing)
{
    using namespace std::chrono_literals;
    tavrin::testing::TempDir files;
    const auto content = tavrin::backups::test::BuildMenuContent(
        tavrin::backups::test::StandardGames(), files.Path());
    tavrin::emu::InterpreterOptions late;
    late.faults.lateReply = tavrin::emu::LateReply{tavrin::device::kOpReadSaveRam, 300s};
    std::mutex logMutex;
    std::vector<std::string> log;
    const auto emulator = tavrin::backups::test::StartEmulator(DeviceRoot(), content, 0x0F, late,
                                                               [&](const std::string& line)
                                                               {
                                                                   std::lock_guard lock(logMutex);
                                                                   log.push_back(line);
                                                               });
    ASSERT_TRUE(emulator);

    // Both pages ready while the device is free: a game and its file on Backups, two games
    // planned on the Constructor.
    const auto file = files.Path() / "GAME A.srm";
    const CBackups::FileChooser previous = CBackups::SetFileChooser(
        [&](wxWindow*, const BrowseRequest&) { return std::optional<std::string>(file.string()); });
    m_sheet->GetNotebook()->SetSelection(kBackupsTab);
    auto* backups = dynamic_cast<CBackups*>(m_sheet->GetPage(kBackupsTab));
    ASSERT_NE(backups, nullptr);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            return !backups->IsReadingDevice() &&
                   dynamic_cast<wxChoice*>(backups->FindWindow(ids::IDC_GAMES))->GetCount() == 4;
        }));
    Click(backups->FindWindow(ids::IDC_BROWSE));
    PumpEvents();
    CBackups::SetFileChooser(previous);
    ASSERT_TRUE(backups->FindWindow(ids::IDC_PROCESS)->IsThisEnabled());

    auto* constructor = dynamic_cast<CConstructor*>(m_sheet->GetPage(kConstructorTab));
    ASSERT_NE(constructor, nullptr);
    m_sheet->GetNotebook()->SetSelection(kConstructorTab);
    PumpEvents();
    Click(constructor->FindWindow(IDC_PLAN_REFRESH)); // the device came after the sheet
    ASSERT_TRUE(WaitFor([&] { return TextOf(constructor, IDC_ROM_PAGES) == "128"; }));
    {
        ScriptedMessageBoxes boxes({}, wxNO);
        const std::filesystem::path samples = std::filesystem::path(TAVRIN_BINARY_DIR) / "samples";
        m_sheet->OpenFiles({samples / "lorom-sample.smc", samples / "hirom-sample.smc"});
        PumpEvents();
        EXPECT_TRUE(boxes.Texts().empty()) << boxes.Texts()[0];
    }
    ASSERT_EQ(constructor->Logic().Plan().Entries().size(), 2u);
    ASSERT_TRUE(constructor->FindWindow(IDC_WRITE)->IsThisEnabled());
    m_sheet->GetNotebook()->SetSelection(kBackupsTab);
    PumpEvents();
    const tavrin::emu::DeviceState before = emulator->StateSnapshot();

    tavrin::testing::ScopedEnv patient("TAVRIN_READ_TIMEOUT_MS", "600000");
    tavrin::testing::SpawnedProgram holder({TAVRIN_CLI, "sram-read", "--all", "--device",
                                            emulator->DevicePath().string(),
                                            (files.Path() / "held.srm").string()});
    ASSERT_TRUE(holder.Started());
    // It holds the device once its first page read waits for the answer.
    std::optional<int> ended;
    ASSERT_TRUE(WaitFor(
        [&]
        {
            std::lock_guard lock(logMutex);
            ended = holder.WaitExit(0ms);
            return ended || std::any_of(log.begin(), log.end(),
                                        [](const std::string& line)
                                        { return line.find("ms late") != std::string::npos; });
        },
        10s));
    ASSERT_FALSE(ended) << "tavrin sram-read ended with " << *ended;

    Click(backups->FindWindow(ids::IDC_PROCESS));
    EXPECT_TRUE(WaitFor(
        [&]
        {
            return TextOf(backups, ids::IDC_CURRENT_ACTION) == kBusy &&
                   backups->RunState().load() == tavrin::runner::RunState::Idle;
        }))
        << TextOf(backups, ids::IDC_CURRENT_ACTION);

    m_sheet->GetNotebook()->SetSelection(kConstructorTab);
    PumpEvents();
    Click(constructor->FindWindow(IDC_WRITE));
    EXPECT_TRUE(WaitFor(
        [&]
        {
            return TextOf(constructor, IDC_CURRENT_ACTION) == kBusy &&
                   constructor->RunState() == tavrin::runner::RunState::Idle;
        }))
        << TextOf(constructor, IDC_CURRENT_ACTION);

    EXPECT_FALSE(holder.WaitExit(0ms).has_value()) << "the holder held the device throughout";
    holder.Stop();
    emulator->Stop(); // ends the wait for the late answer
    const tavrin::emu::DeviceState after = emulator->StateSnapshot();
    EXPECT_TRUE(after.flash == before.flash);
    EXPECT_TRUE(after.sram == before.sram);
    EXPECT_EQ(after.eraseCounter, before.eraseCounter);
    EXPECT_EQ(after.romMode, before.romMode);
    EXPECT_FALSE(std::filesystem::exists(file)) << "the refused read made no file";
}
