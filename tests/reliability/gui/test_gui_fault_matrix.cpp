// SPDX-License-Identifier: GPL-3.0-or-later
// Every fault the emulator injects, through Quorvel's pages in the real sheet under Xvfb: the
// Constructor writing one game with verify, the Backups page reading one game's Save RAM into a
// file that already exists, and the Device Info refresh. Each cell must end within its bound,
// show its failure (or success where the fault does not touch the operation), leave the page
// usable once a healthy device is back, and leave the user's file whole.
// Each page runs one of the fault matrix's operations and takes its row of outcomes from there,
// in the page's own words where it has them. With TAVRIN_FAULT_MATRIX_OUT set, the page x fault
// table is appended there as Markdown.
#include "add_through_dialog.h"
#include "backups.h"
#include "backups_test_support.h"
#include "constructor.h"
#include "device/command_packet.h"
#include "device/device_link.h"
#include "device_info.h"
#include "device_info_texts.h"
#include "fault_kinds.h"
#include "fault_matrix_table.h"
#include "gui_test.h"
#include "quorvel_dlg.h"
#include "resource.h"
#include "support/temp_dir.h"
#include "ui/x11_windows.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

using namespace quorvel;
using namespace tavrin::ui::testing;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using tavrin::testing::ScopedSetting;
using tavrin::testing::TempDir;
namespace bk = tavrin::backups::test;
using namespace tavrin::reliability;

namespace
{

// Short time-outs so that a cell waiting for a reply costs a fraction of a second.
constexpr int kPageReadTimeoutMs = 300;
constexpr int kBackupsTab = 1;
constexpr int kDeviceInfoTab = 2;
constexpr std::size_t kGameC = 2;            // the 8 KiB game in Save RAM slot 3
constexpr std::uint32_t kGameCFirstPage = 3; // 2 KiB pages
constexpr std::size_t kGameCBytes = 8 * 1024;

const std::filesystem::path kSampleFolder = std::filesystem::path(TAVRIN_BINARY_DIR) / "samples";

enum class Page
{
    Constructor,
    Backups,
    DeviceInfo,
};

constexpr const char* kConstructorDone = "Write complite.";
constexpr const char* kDeviceInfoOk = "AT90USB1287"; // the emulator's USB chip

// Each page runs an operation of the matrix and must end as it does. The texts are the core's
// (the page shows the writer's and the transfer's own messages), except where a page has its
// own: a Device Info refresh shows the USB chip, or every field as unknown without an identity
// record. The Constructor backs the whole Save RAM up before it erases, as tavrin write does.
struct PageInfo
{
    Page page;
    const char* name;
    Op sameAs;
    const char* okText = nullptr;     // the page's own text for a success, if it has one
    const char* failedText = nullptr; // and for a failure
};

constexpr PageInfo kPages[] = {
    {Page::Constructor, "Constructor: Write, Verify Data", Op::WriteMenuVerify},
    {Page::Backups, "Backups: Read SRAM of one game", Op::BackupRead},
    {Page::DeviceInfo, "Device Info: Refresh", Op::Info, kDeviceInfoOk, kUnknown},
};

// The operation's row in the page's words; every cell that runs has its outcome.
std::array<Expected, kFaultCount> PageExpected(const PageInfo& page)
{
    std::array<Expected, kFaultCount> row{};
    const auto same = ExpectedRow(page.sameAs);
    for (std::size_t column = 0; column < kFaultCount; ++column)
    {
        row[column] = same[column];
        const char* own = same[column].ok ? page.okText : page.failedText;
        if (own != nullptr && same[column].text != kNotRun)
            row[column].text = own;
    }
    return row;
}

std::string OneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// One page run against one emulator, in a sheet of its own with a device folder of its own.
class Cell
{
public:
    explicit Cell(const PageInfo& page)
        : m_page(page), m_deviceDir(tavrin::settings::kDeviceDir, Bus().string()),
          m_timeout(tavrin::settings::kReadTimeoutMs, std::to_string(kPageReadTimeoutMs)),
          m_poll(tavrin::settings::kErasePollMs, std::to_string(kErasePollMs)),
          m_backupDir(tavrin::settings::kSramBackupDir, (m_dir.Path() / "backups").string())
    {
        std::filesystem::create_directories(m_dir.Path() / "backups");
        std::filesystem::create_directories(m_dir.Path() / "content");
        m_content = bk::BuildMenuContent(bk::StandardGames(), m_dir.Path() / "content");
        m_oldBackup = Bytes(300, 0xD2);
        bk::WriteFileBytes(BackupFile(), m_oldBackup);
        m_previousChooser = CBackups::SetFileChooser(
            [this](wxWindow*, const BrowseRequest&) -> std::optional<std::string>
            { return BackupFile().string(); });
    }
    ~Cell()
    {
        CloseSheet();
        CBackups::SetFileChooser(std::move(m_previousChooser));
        m_emulator.Stop();
    }
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;

    std::filesystem::path Bus() const { return m_dir.Path() / "bus"; }
    std::filesystem::path BackupFile() const { return m_dir.Path() / "GAME C.srm"; }
    const Bytes& OldBackup() const { return m_oldBackup; }

    void StartEmulator(tavrin::emu::EmulatorOptions options)
    {
        options.root = Bus();
        options.prepareState = [content = m_content](tavrin::emu::DeviceState& s, std::string&)
        {
            // Menu content in the flash, for the Backups page's game list.
            std::copy(content.begin(), content.end(), s.flash.begin());
            s.romMode = 0x0F;
            s.sram = bk::SramPattern();
            return true;
        };
        m_emulator.Start(std::move(options));
    }

    std::vector<std::string> Log() { return m_emulator.Log(); }
    tavrin::emu::DeviceState State() const { return m_emulator.State(); }

    void OpenSheet()
    {
        m_sheet = new CQuorvelDlg(nullptr, 0);
        m_sheet->Show();
        ASSERT_TRUE(WaitForMapped("Quorvel"));
        PumpEvents();
    }
    void CloseSheet()
    {
        if (!m_sheet)
            return;
        m_sheet->Destroy();
        m_sheet = nullptr;
        tavrin::ui::X11Display x11;
        EXPECT_TRUE(WaitFor([&] { return x11.FindViewableTopLevels("Quorvel").empty(); }));
    }

    // Runs the page's operation; the sheet must be open on the emulator.
    Outcome Run()
    {
        const auto start = Clock::now();
        Outcome outcome;
        switch (m_page.page)
        {
        case Page::Constructor:
            outcome = RunConstructor();
            break;
        case Page::Backups:
            outcome = RunBackups();
            break;
        case Page::DeviceInfo:
            outcome = RunDeviceInfo();
            break;
        }
        outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return outcome;
    }

    // After a fault: with a healthy device back, a refresh makes the page's operation ready.
    bool UsableAgain()
    {
        StartEmulator({});
        switch (m_page.page)
        {
        case Page::Constructor:
        {
            auto* page = Constructor();
            Click(page->FindWindow(IDC_PLAN_REFRESH));
            return WaitFor(
                [&]
                {
                    return page->FindWindow(IDC_WRITE)->IsThisEnabled() &&
                           page->FindWindow(IDC_WRITE)->GetLabel() == "Write" &&
                           page->FindWindow(IDC_ADD)->IsThisEnabled();
                });
        }
        case Page::Backups:
        {
            auto* page = Backups();
            Click(page->FindWindow(IDC_REFRESH));
            return WaitFor(
                [&]
                {
                    return page->FindWindow(backups_ids::IDC_PROCESS)->IsThisEnabled() &&
                           page->FindWindow(backups_ids::IDC_PROCESS)->GetLabel() == "Process";
                });
        }
        case Page::DeviceInfo:
        {
            auto* page = m_sheet->GetDeviceInfoPage();
            Click(page->FindWindow(IDC_REFRESH));
            return WaitFor([&] { return page->ShownTexts().usbChip == kDeviceInfoOk; });
        }
        }
        return false;
    }

private:
    CConstructor* Constructor() const { return dynamic_cast<CConstructor*>(m_sheet->GetPage(0)); }
    CBackups* Backups() const { return dynamic_cast<CBackups*>(m_sheet->GetPage(kBackupsTab)); }

    static std::string Text(wxWindow* page, int id)
    {
        return dynamic_cast<wxTextCtrl*>(page->FindWindow(id))->GetValue().utf8_string();
    }

    Outcome RunConstructor()
    {
        Outcome outcome;
        CConstructor* page = Constructor();
        if (!WaitFor([&] { return page->FindWindow(IDC_ADD)->IsThisEnabled(); }, 3000ms))
        {
            outcome.text = "(page not ready) " + Text(page, IDC_CURRENT_ACTION);
            return outcome;
        }
        EXPECT_TRUE(quorvel::testing::AddThroughDialog(page->FindWindow(IDC_ADD),
                                                       kSampleFolder / "lorom-sample.smc"));
        EXPECT_EQ(page->Logic().Plan().Entries().size(), 1u);
        Click(page->FindWindow(IDC_VERIFY));
        Click(page->FindWindow(IDC_WRITE));
        const bool ended = WaitFor(
            [&]
            {
                return page->RunState() == tavrin::runner::RunState::Idle &&
                       page->FindWindow(IDC_WRITE)->GetLabel() == "Write" &&
                       page->FindWindow(IDC_PLAN_REFRESH)->IsThisEnabled() &&
                       !tavrin::device::CDeviceLink::IsBusy();
            },
            kCellBound);
        EXPECT_TRUE(ended) << "the write hung";
        PumpEvents();
        outcome.text = Text(page, IDC_CURRENT_ACTION);
        outcome.ok = outcome.text == kConstructorDone;
        EXPECT_TRUE(page->FindWindow(IDC_WRITE)->IsThisEnabled()) << "Write after the run";
        return outcome;
    }

    Outcome RunBackups()
    {
        Outcome outcome;
        m_sheet->GetNotebook()->SetSelection(kBackupsTab);
        PumpEvents();
        CBackups* page = Backups();
        auto* games = dynamic_cast<wxChoice*>(page->FindWindow(backups_ids::IDC_GAMES));
        // The tab's own read of the games ends first (the page is disabled while it goes on).
        if (!WaitFor([&] { return games->GetCount() > kGameC && !page->IsReadingDevice(); },
                     3000ms))
        {
            outcome.text = "(no game list) " + Text(page, backups_ids::IDC_CURRENT_ACTION);
            return outcome;
        }
        games->SetSelection(static_cast<int>(kGameC));
        wxCommandEvent choice(wxEVT_CHOICE, backups_ids::IDC_GAMES);
        choice.SetEventObject(games);
        choice.SetInt(static_cast<int>(kGameC));
        games->ProcessWindowEvent(choice);
        Click(page->FindWindow(backups_ids::IDC_BROWSE));
        PumpEvents();
        if (!page->FindWindow(backups_ids::IDC_PROCESS)->IsThisEnabled())
        {
            outcome.text = "(Process not ready) " + Text(page, backups_ids::IDC_CURRENT_ACTION);
            return outcome;
        }
        Click(page->FindWindow(backups_ids::IDC_PROCESS));
        const bool ended = WaitFor(
            [&]
            {
                return page->RunState().load() == tavrin::runner::RunState::Idle &&
                       page->FindWindow(backups_ids::IDC_PROCESS)->GetLabel() == "Process" &&
                       !tavrin::device::CDeviceLink::IsBusy();
            },
            kCellBound);
        EXPECT_TRUE(ended) << "the read hung";
        PumpEvents();
        outcome.text = Text(page, backups_ids::IDC_CURRENT_ACTION);
        outcome.ok = outcome.text == kReadDone;
        return outcome;
    }

    Outcome RunDeviceInfo()
    {
        Outcome outcome;
        m_sheet->GetNotebook()->SetSelection(kDeviceInfoTab);
        PumpEvents();
        CDeviceInfo* page = m_sheet->GetDeviceInfoPage();
        Click(page->FindWindow(IDC_REFRESH));
        // The refresh reads in the click's handler: the fields are final once it returns.
        PumpEvents(100ms);
        EXPECT_FALSE(tavrin::device::CDeviceLink::IsBusy()) << "the refresh left its link open";
        const DeviceInfoTexts t = page->ShownTexts();
        outcome.ok = t.usbChip == kDeviceInfoOk;
        outcome.text = t.usbChip + "; " + t.romCapacity;
        return outcome;
    }

    PageInfo m_page;
    TempDir m_dir;
    ScopedSetting m_deviceDir;
    ScopedSetting m_timeout;
    ScopedSetting m_poll;
    ScopedSetting m_backupDir;
    Bytes m_content;
    Bytes m_oldBackup;
    CBackups::FileChooser m_previousChooser;
    CQuorvelDlg* m_sheet = nullptr;
    MatrixEmulator m_emulator;
};

class GuiFaultMatrix : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(GuiFaultMatrix, EveryFaultEndsInTimeWithItsTextAndThePageRecovers)
{
    const std::size_t row = GetParam();
    const PageInfo& pageInfo = kPages[row];
    const OpInfo& op = *std::find_if(std::begin(kOps), std::end(kOps),
                                     [&](const OpInfo& o) { return o.op == pageInfo.sameAs; });

    // A healthy run first: it must succeed, and its command log says where each phase starts.
    std::vector<std::string> cleanLog;
    {
        Cell cell(pageInfo);
        cell.StartEmulator({});
        cell.OpenSheet();
        const Outcome clean = cell.Run();
        ASSERT_TRUE(clean.ok) << clean.text;
        cleanLog = cell.Log();
    }

    const auto runCell = [&](const Expected& expected, tavrin::emu::EmulatorOptions options)
    {
        Cell cell(pageInfo);
        cell.StartEmulator(std::move(options));
        cell.OpenSheet();
        const Bytes sramBefore = cell.State().sram;
        const Outcome outcome = cell.Run();

        EXPECT_LT(outcome.took, kCellBound) << "the operation hung";
        EXPECT_EQ(outcome.ok, expected.ok) << outcome.text;
        if (expected.text != nullptr)
        {
            EXPECT_NE(outcome.text.find(expected.text), std::string::npos) << outcome.text;
        }
        // The backup file is the old one, or the game's whole Save RAM.
        const Bytes backup = bk::ReadFileBytes(cell.BackupFile());
        const Bytes game(sramBefore.begin() + kGameCFirstPage * 2048,
                         sramBefore.begin() + kGameCFirstPage * 2048 + kGameCBytes);
        if (outcome.ok || pageInfo.page != Page::Backups)
            EXPECT_TRUE(backup == cell.OldBackup() || backup == game);
        else
            EXPECT_EQ(backup, cell.OldBackup()) << "a failed read leaves the earlier file";
        EXPECT_TRUE(cell.UsableAgain()) << "the page works again on a healthy device";
        return MarkdownCell(outcome, OneLine(outcome.text));
    };
    PutMatrixRow(
        row, "page",
        RunMatrixRow(pageInfo.name, op.keyOpcode, PageExpected(pageInfo), cleanLog, runCell));
}

std::string PageRowName(const ::testing::TestParamInfo<std::size_t>& param)
{
    static const char* const kRowNames[] = {"Constructor", "Backups", "DeviceInfo"};
    return kRowNames[param.param];
}

INSTANTIATE_TEST_SUITE_P(Pages, GuiFaultMatrix, ::testing::Range<std::size_t>(0, std::size(kPages)),
                         PageRowName);

} // namespace
