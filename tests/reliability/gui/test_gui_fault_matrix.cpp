// SPDX-License-Identifier: GPL-3.0-or-later
// Every fault the emulator injects, through Quorvel's pages in the real sheet under Xvfb: the
// Constructor writing one game with verify, the Backups page reading one game's Save RAM into a
// file that already exists, and the Device Info refresh. Each cell must end within its bound,
// show its failure (or success where the fault does not touch the operation), leave the page
// usable once a healthy device is back, and leave the user's file whole.
// With TAVRIN_FAULT_MATRIX_OUT set, the page x fault table is appended there as Markdown.
#include "add_through_dialog.h"
#include "backups.h"
#include "backups_test_support.h"
#include "constructor.h"
#include "device/command_packet.h"
#include "device/device_link.h"
#include "device_info.h"
#include "device_info_texts.h"
#include "fault_kinds.h"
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
constexpr int kReadTimeoutMs = 300;
constexpr int kErasePollMs = 10;
// Longest a cell may take before it counts as hung: a few read time-outs and one erase wait,
// with room for a slow machine.
constexpr auto kCellBound = std::chrono::seconds(30);
constexpr int kBackupsTab = 1;
constexpr int kDeviceInfoTab = 2;
constexpr std::size_t kGameC = 2;            // the 8 KiB game in Save RAM slot 3
constexpr std::uint32_t kGameCFirstPage = 3; // 2 KiB pages
constexpr std::size_t kGameCBytes = 8 * 1024;

const std::filesystem::path kSamples = std::filesystem::path(TAVRIN_BINARY_DIR) / "samples";

enum class Page
{
    Constructor,
    Backups,
    DeviceInfo,
};

struct PageInfo
{
    Page page;
    const char* name;
    std::uint8_t keyOpcode; // the reply the no-reply and short-reply faults take away
};

constexpr PageInfo kPages[] = {
    {Page::Constructor, "Constructor: Write, Verify Data", tavrin::device::kOpGetStatus},
    {Page::Backups, "Backups: Read SRAM of one game", tavrin::device::kOpReadSaveRam},
    {Page::DeviceInfo, "Device Info: Refresh", tavrin::device::kOpQueryIdentity},
};

// What a cell must end with: success or failure, and a text the page must show. The texts are
// the core's (the page shows the writer's and the transfer's own messages); a Device Info
// refresh without an identity record shows every field as unknown. The Constructor takes no
// Save RAM backup before it erases, so the Save RAM detach has no phase to strike there.
struct Expected
{
    bool ok;
    const char* text;
};

constexpr const char* kNotRun = nullptr; // the operation has no such phase
constexpr const char* kWriteDone = "Write complite.";
constexpr const char* kErasing = "Erasing content error!";
// How far the writer ran ahead of the detach decides which packet's read back fails.
constexpr const char* kReadBackErrorAnyPacket = "Read back error: Packet: 0x";
constexpr const char* kSectors = "Sectors Detection Error!";
constexpr const char* kReadDone = "Read complite...";
constexpr const char* kCantRead = "Can't read page!";
constexpr const char* kInfoOk = "AT90USB1287"; // the emulator's USB chip

// Rows in kPages order, columns in kFaults order.
const Expected kExpected[std::size(kPages)][std::size(kFaults)] = {
    // clang-format off
    // no reply, short reply, flipped byte, endless erase, detach erase, detach write, detach sram, no chip 1, unknown id
    /* constructor */ {{false, kErasing}, {false, kErasing}, {false, "Verify error: Packet: 0x000000, Addr:0x0100"}, {false, kErasing}, {false, kErasing}, {false, kReadBackErrorAnyPacket}, {false, "Save RAM backup failed, nothing was erased"}, {false, kSectors}, {false, kSectors}},
    /* backups */ {{false, kCantRead}, {false, kCantRead}, {true, kReadDone}, {true, kReadDone}, {true, kNotRun}, {true, kNotRun}, {false, kCantRead}, {true, kReadDone}, {true, kReadDone}},
    /* device info */ {{false, kUnknown}, {false, kUnknown}, {true, kInfoOk}, {true, kInfoOk}, {true, kNotRun}, {true, kNotRun}, {true, kNotRun}, {true, kInfoOk}, {true, kInfoOk}},
    // clang-format on
};

// What one run gave.
struct Outcome
{
    bool ok = false;
    std::string text; // what the page showed
    std::chrono::milliseconds took{0};
};

std::string OneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '|', '/');
    if (text.size() > 60)
        text = text.substr(0, 57) + "...";
    return text;
}

// One page run against one emulator, in a sheet of its own with a device folder of its own.
class Cell
{
public:
    explicit Cell(const PageInfo& page)
        : m_page(page), m_deviceDir(tavrin::settings::kDeviceDir, Bus().string()),
          m_timeout(tavrin::settings::kReadTimeoutMs, std::to_string(kReadTimeoutMs)),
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
        m_emulator.reset();
    }
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;

    std::filesystem::path Bus() const { return m_dir.Path() / "bus"; }
    std::filesystem::path BackupFile() const { return m_dir.Path() / "GAME C.srm"; }
    const Bytes& OldBackup() const { return m_oldBackup; }

    void StartEmulator(tavrin::emu::EmulatorOptions options)
    {
        m_emulator.reset();
        options.root = Bus();
        options.prepareState = [content = m_content](tavrin::emu::DeviceState& s, std::string&)
        {
            // Menu content in the flash, for the Backups page's game list.
            std::copy(content.begin(), content.end(), s.flash.begin());
            s.romMode = 0x0F;
            s.sram = bk::SramPattern();
            return true;
        };
        options.log = [this](const std::string& line)
        {
            std::lock_guard lock(m_logMutex);
            const std::size_t colon = line.find(": ");
            m_log.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
        };
        {
            std::lock_guard lock(m_logMutex);
            m_log.clear();
        }
        m_emulator = std::make_unique<tavrin::emu::CEmulator>(std::move(options));
        std::string error;
        ASSERT_TRUE(m_emulator->Start(error)) << error;
    }

    std::vector<std::string> Log()
    {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }
    tavrin::emu::DeviceState State() const { return m_emulator->StateSnapshot(); }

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
            return WaitFor([&] { return page->ShownTexts().usbChip == kInfoOk; });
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
                                                       kSamples / "lorom-sample.smc"));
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
        outcome.ok = outcome.text == kWriteDone;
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
        if (!WaitFor([&] { return games->GetCount() > kGameC; }, 3000ms))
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
        outcome.ok = t.usbChip == kInfoOk;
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
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
    // After the log it writes to: destroyed first.
    std::unique_ptr<tavrin::emu::CEmulator> m_emulator;
};

std::string& Table()
{
    static std::string table = []
    {
        std::string head = "| page |";
        std::string rule = "|---|";
        for (const FaultInfo& f : kFaults)
        {
            head += std::string(" ") + f.name + " |";
            rule += "---|";
        }
        return head + "\n" + rule + "\n";
    }();
    return table;
}

class GuiFaultMatrix : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(GuiFaultMatrix, EveryFaultEndsInTimeWithItsTextAndThePageRecovers)
{
    const std::size_t row = GetParam();
    const PageInfo& pageInfo = kPages[row];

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

    std::string markdown = "| " + std::string(pageInfo.name) + " |";
    for (std::size_t column = 0; column < std::size(kFaults); ++column)
    {
        const FaultInfo& fault = kFaults[column];
        const Expected& expected = kExpected[row][column];
        SCOPED_TRACE(std::string(pageInfo.name) + " x " + fault.name);

        tavrin::emu::EmulatorOptions options;
        if (!ApplyFault(fault, pageInfo.keyOpcode, cleanLog, options))
        {
            EXPECT_EQ(expected.text, kNotRun) << "the operation has this phase";
            markdown += " — |";
            continue;
        }

        Cell cell(pageInfo);
        cell.StartEmulator(options);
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

        markdown += std::string(" ") + (outcome.ok ? "ok" : "fails") + ": " +
                    (outcome.text.empty() ? "(nothing shown)" : OneLine(outcome.text)) + " (" +
                    std::to_string(outcome.took.count()) + " ms) |";
    }
    Table() += markdown + "\n";
    if (row + 1 == std::size(kPages))
    {
        if (const char* out = std::getenv("TAVRIN_FAULT_MATRIX_OUT"))
            std::ofstream(out, std::ios::app) << Table();
        std::cout << Table();
    }
    else
        std::cout << markdown << "\n";
}

std::string RowName(const ::testing::TestParamInfo<std::size_t>& param)
{
    static const char* const kRowNames[] = {"Constructor", "Backups", "DeviceInfo"};
    return kRowNames[param.param];
}

INSTANTIATE_TEST_SUITE_P(Pages, GuiFaultMatrix, ::testing::Range<std::size_t>(0, std::size(kPages)),
                         RowName);

} // namespace
