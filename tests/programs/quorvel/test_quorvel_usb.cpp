// SPDX-License-Identifier: GPL-3.0-or-later
// Quorvel over USB: the Device Info page and a Constructor write reach the emulated device
// through real libusb on a umockdev testbed in this process; the socket bus stays empty. The
// program runs itself again under umockdev's preload before anything else starts, and ctest
// runs each test in a process of its own (one testbed per process).
#include "add_through_dialog.h"
#include "constructor.h"
#include "device_info.h"
#include "emulator/usb/usb_testbed.h"
#include "gui_test.h"
#include "menu_image.h"
#include "quorvel_dlg.h"
#include "resource.h"
#include "support/temp_dir.h"
#include "ui/x11_windows.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>
#include <vector>
#include <wx/notebook.h>
#include <wx/textctrl.h>

namespace
{

using namespace quorvel;
using namespace tavrin::ui::testing;
using namespace std::chrono_literals;

// Before main: the preload must be there from the process's start.
const bool kUnderPreload = []
{
    // The second run finds the library already in the variable and stops here, so the program
    // restarts itself just once.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "libumockdev-preload"))
        return true;
    ::setenv("LD_PRELOAD", tavrin::emu::usb::TestbedPreload(preload).c_str(), 1);
    // readlink adds no terminator. The zeroed buffer, with one byte held back, keeps the path a
    // valid string.
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // Arguments in this file are separated by zero bytes, so splitting there keeps spaces and
    // empty arguments intact. Passing them on preserves the test filter that picks the one test to
    // run.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(cmdline, arg, '\0');)
        args.push_back(arg);
    // The pointers are taken after the list is complete, because a growing vector can move its
    // strings and leave earlier pointers dangling. execv needs the null entry at the end.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (n > 0)
        ::execv(self, argv.data());
    // Reached just when the path could not be read or execv failed, since a successful execv does
    // not return. SetUp then fails with a clear message.
    return false;
}();

const std::filesystem::path kSamples = std::filesystem::path(TAVRIN_BINARY_DIR) / "samples";

// Starts the emulator, then the testbed on top of it, then the sheet, and takes them down in
// reverse. The settings are members, so they are in force before SetUp runs and stay so until
// TearDown has ended.
class QuorvelOverUsb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kUnderPreload) << "not running under umockdev's preload";
        // Static, so it counts across all tests of the process. The second test is skipped before
        // anything is started.
        static int testbeds = 0;
        if (++testbeds > 1)
            GTEST_SKIP() << "one testbed per process: run this test alone (ctest does)";
        tavrin::emu::EmulatorOptions options;
        // With no socket bus, a result on the page can only have come over USB.
        options.socketBus = false;
        m_emulator.emplace(options);
        std::string error;
        ASSERT_TRUE(m_emulator->Start(error)) << error;
        m_testbed.emplace(*m_emulator, tavrin::emu::usb::UsbTestbedOptions{});
        ASSERT_TRUE(m_testbed->Start(error)) << error;

        m_sheet = new CQuorvelDlg(nullptr, 0);
        m_sheet->Show();
        ASSERT_TRUE(WaitForMapped("Quorvel"));
        PumpEvents();
    }

    // Also runs after SetUp failed or skipped, when the sheet may be null and the optionals empty,
    // hence the checks.
    void TearDown() override
    {
        // Destroy only schedules the deletion of a top-level window, so the wait below keeps going
        // until the window is gone. The testbed stops after that, so the sheet does not lose its
        // device while still open.
        if (m_sheet)
            m_sheet->Destroy();
        tavrin::ui::X11Display x11;
        EXPECT_TRUE(WaitFor([&] { return x11.FindViewableTopLevels("Quorvel").empty(); }));
        if (m_testbed)
            m_testbed->Stop();
        if (m_emulator)
            m_emulator->Stop();
    }

    // Not deleted here: a wxWidgets window is freed through Destroy.
    CQuorvelDlg* m_sheet = nullptr;
    // Declared before the testbed, which is built on it, so that it is also destroyed after it.
    std::optional<tavrin::emu::CEmulator> m_emulator;
    std::optional<tavrin::emu::usb::CUsbTestbed> m_testbed;

private:
    // Declared before the settings because their values are built from its path. The "bus"
    // directory is just a name under it that this fixture does not create.
    tavrin::testing::TempDir m_dir;
    tavrin::testing::ScopedSetting m_deviceDir{tavrin::settings::kDeviceDir,
                                               (m_dir.Path() / "bus").string()};
    tavrin::testing::ScopedSetting m_backups{tavrin::settings::kSramBackupDir,
                                             (m_dir.Path() / "backups").string()};
    tavrin::testing::ScopedSetting m_ids{tavrin::settings::kUsbIds, "1234:abcd"};
};

TEST_F(QuorvelOverUsb, DeviceInfoShowsTheRecordReadOverUsb)
{
    m_sheet->GetNotebook()->SetSelection(2);
    PumpEvents();
    const DeviceInfoTexts t = m_sheet->GetDeviceInfoPage()->ShownTexts();
    EXPECT_EQ(t.romCapacity, "ROM Capacity (MBit): 64 (128 ROM Pages)");
    EXPECT_EQ(t.usbChip, "AT90USB1287");
    EXPECT_EQ(t.memoryChips, "M29DW323DB, M29DW323DB, M29DW323D");
    EXPECT_GT(m_emulator->CommandCount(), 0u) << "the device was asked";
}

TEST_F(QuorvelOverUsb, ConstructorWritesThreeGamesWithVerify)
{
    auto* page = dynamic_cast<CConstructor*>(m_sheet->GetPage(0));
    ASSERT_NE(page, nullptr);
    auto control = [&](int id) { return page->FindWindow(id); };
    auto text = [&](int id) { return dynamic_cast<wxTextCtrl*>(control(id))->GetValue(); };
    Click(control(IDC_SINGLE_ROM));
    for (const char* name : {"lorom-sample.smc", "hirom-sample.smc", "plain-sample.smc"})
        EXPECT_TRUE(quorvel::testing::AddThroughDialog(control(IDC_ADD), kSamples / name)) << name;
    // Stops here if an add failed, since the count checked in flash at the end depends on all
    // three games being planned.
    ASSERT_EQ(page->Logic().Plan().Entries().size(), 3u);
    Click(control(IDC_VERIFY));
    Click(control(IDC_WRITE));
    // Waits for the run to begin first. The state is idle before the click takes effect, so the
    // next wait alone could pass at once.
    ASSERT_TRUE(WaitFor([&] { return control(IDC_WRITE)->GetLabel() == "Stop"; }));
    ASSERT_TRUE(WaitFor(
        [&]
        {
            return page->RunState() == tavrin::runner::RunState::Idle &&
                   control(IDC_WRITE)->GetLabel() == "Write";
        },
        60s));
    EXPECT_EQ(text(IDC_CURRENT_ACTION), "Write complite.");

    // Taken after the run is idle, so the flash no longer changes while it is compared.
    const auto state = m_emulator->StateSnapshot();
    const auto menu = tavrin::menu::MenuImage();
    // The menu image sits at the start of flash, and its first 64 bytes are compared. The byte at
    // the games list offset then holds the number of games, 3 for the three added above.
    EXPECT_TRUE(std::equal(menu.begin(), menu.begin() + 64, state.flash.begin()));
    EXPECT_EQ(state.flash[tavrin::menu::kGamesListOffset], 3);
}

} // namespace
