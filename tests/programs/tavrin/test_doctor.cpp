// SPDX-License-Identifier: GPL-3.0-or-later
#include "command.h"
#include "device/device_session.h"
#include "doctor.h"
#include "emulator/emulator.h"
#include "fake_usb_backend.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::device::usb;
using namespace tavrin::device::usb::testing;
using tavrin::testing::ScopedSetting;
using tavrin::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

namespace
{

// These two ids must match the "1234:abcd" text that tests pass to SetIds and expect in the
// output, so change both together or the fake devices no longer count as configured.
constexpr std::uint16_t kVid = 0x1234;
constexpr std::uint16_t kPid = 0xabcd;

// Gives each test its own empty device folder and a fake USB backend with no devices. Member order
// matters: dir takes its value from root, so root is built first, and both settings end before the
// folder object is destroyed.
struct DoctorTest : ::testing::Test
{
    TempDir root;
    // Held in an optional so that a test can point doctor at another folder with emplace, which
    // destroys the old setting before it makes the new one.
    std::optional<ScopedSetting> dir{std::in_place, settings::kDeviceDir, root.Path().string()};
    // Stays empty until SetIds is called, so a test that doesn't call it sees the case without USB
    // ids.
    std::optional<ScopedSetting> ids;
    FakeUsbBackend usb;

    // Returns doctor's exit code and replaces text completely, so one string can serve several
    // runs. The same usb object is passed each time, so changes a test makes to it between runs
    // take effect.
    int Run(std::string& text, bool json = false)
    {
        std::ostringstream out;
        int rc = cli::RunDoctor(out, usb, json);
        text = out.str();
        return rc;
    }

    void SetIds(const std::string& value) { ids.emplace(settings::kUsbIds, value); }

    // The emulator gets the same root as the device folder setting, which is how doctor comes to
    // find it. A failed start is recorded with EXPECT_TRUE, since ASSERT_TRUE can't be used in a
    // function that returns a value, so the test still goes on with the returned object.
    std::unique_ptr<emu::CEmulator> StartEmulator()
    {
        emu::EmulatorOptions options;
        options.root = root.Path();
        auto e = std::make_unique<emu::CEmulator>(options);
        std::string error;
        EXPECT_TRUE(e->Start(error)) << error;
        return e;
    }
};

// Runs the tool as main() does and takes what it prints.
int RunTool(std::vector<std::string> args, std::string& out)
{
    std::ostringstream capture;
    // std::cout writes into capture until the old buffer is put back. That must happen before
    // capture is destroyed, or std::cout would keep a pointer to a dead buffer.
    auto* old = std::cout.rdbuf(capture.rdbuf());
    // Takes the place of argv[0], so callers list only what follows the program name.
    args.insert(args.begin(), "tavrin");
    int rc = cli::RunTool(args);
    std::cout.rdbuf(old);
    out = capture.str();
    return rc;
}

} // namespace

TEST_F(DoctorTest, NoDeviceOnEitherBus)
{
    std::string text;
    EXPECT_EQ(Run(text), cli::kExitFailure);
    // The match runs across the line break, so "no device" must come directly below the folder
    // line.
    EXPECT_THAT(text, HasSubstr("folder " + root.Path().string() + "\n  no device\n"));
    EXPECT_THAT(text, HasSubstr("no USB ids set"));
    EXPECT_THAT(text, HasSubstr("No device found."));
    EXPECT_EQ(usb.listCalls, 0); // no ids: libusb is not asked

    // A root that no device program made yet is not a fault.
    dir.emplace(settings::kDeviceDir, (root.Path() / "absent").string());
    EXPECT_EQ(Run(text), cli::kExitFailure);
    EXPECT_THAT(text, HasSubstr("is not there: no device has been started"));
    EXPECT_THAT(text, Not(HasSubstr("unusable")));
    EXPECT_FALSE(std::filesystem::exists(root.Path() / "absent")); // doctor makes nothing
}

TEST_F(DoctorTest, DeviceFolderWithoutListeningPipes)
{
    // What a device program that died leaves behind.
    std::filesystem::create_directory(root.Path() / "stale");
    std::string text;
    EXPECT_EQ(Run(text), cli::kExitFailure);
    EXPECT_THAT(text, HasSubstr("  device " + (root.Path() / "stale").string() +
                                ": present, but its pipes can't be opened"));
    EXPECT_THAT(text, HasSubstr("No device found."));
}

TEST_F(DoctorTest, SocketBusRootUnusable)
{
    // The temporary stream closes at the end of this statement, so the file is complete before
    // doctor runs. The link leads to a real folder, so it is refused for being a link and not for
    // a missing target.
    std::ofstream(root.Path() / "file") << "x";
    std::filesystem::create_directory(root.Path() / "real");
    std::filesystem::create_directory_symlink(root.Path() / "real", root.Path() / "link");
    for (const char* name : {"file", "link"})
    {
        dir.emplace(settings::kDeviceDir, (root.Path() / name).string());
        std::string text;
        EXPECT_EQ(Run(text), cli::kExitFailure) << name;
        EXPECT_THAT(text, HasSubstr("socket bus root unusable: device folder " +
                                    (root.Path() / name).string()))
            << name;
        EXPECT_THAT(text, HasSubstr("fix: set device_dir (TAVRIN_DEVICE_DIR)")) << name;
    }
}

// What the programs refuse or leave out, each told with its reason and fix.
TEST_F(DoctorTest, UnsafeRootsAndEntriesAndAHeldDevice)
{
    std::string text;
    // Mode 0777 lets group and others write. The remedy here is chmod, so the hint to choose
    // another device_dir must not appear.
    std::filesystem::permissions(root.Path(), std::filesystem::perms::all);
    EXPECT_EQ(Run(text), cli::kExitFailure);
    EXPECT_THAT(text, HasSubstr("is writable by other users; make it private with: chmod 700 " +
                                root.Path().string()));
    EXPECT_THAT(text, Not(HasSubstr("fix: set device_dir")));
    // Back to 0700 before the emulator starts, because it and the later runs use this same root.
    std::filesystem::permissions(root.Path(), std::filesystem::perms::owner_all);

    const auto e = StartEmulator();
    // The link leads to the running emulator's own folder, so only its being a link can explain
    // the refusal.
    std::filesystem::create_directory_symlink(e->DevicePath(), root.Path() / "linked");
    const bool asRoot = ::geteuid() == 0; // only root can give an entry to another user
    if (asRoot)
    {
        std::filesystem::create_directory(root.Path() / "foreign");
        ASSERT_EQ(::lchown((root.Path() / "foreign").c_str(), 65534, 65534), 0);
    }
    // The session is held by this test process itself, which is why the pid in the busy message is
    // compared with getpid().
    device::DeviceSession held;
    ASSERT_TRUE(held.Acquire({device::DeviceSelector::Parse("tavrin-emu"), {}}));
    EXPECT_EQ(Run(text), cli::kExitFailure) << "nothing ready: the one device is held";
    EXPECT_THAT(text,
                HasSubstr("device " + e->DevicePath().string() +
                          ": busy: in use by another program (pid " + std::to_string(::getpid())));
    EXPECT_THAT(text, HasSubstr("device " + (root.Path() / "linked").string() + ": refused: " +
                                (root.Path() / "linked").string() + " is a symbolic link"));
    if (asRoot)
    {
        EXPECT_THAT(text, HasSubstr("device " + (root.Path() / "foreign").string() +
                                    ": skipped: owned by another user: never used"));
    }
    held.Release();
    // The refused entries are still in the folder, yet the exit code is now success: one ready
    // device is enough.
    EXPECT_EQ(Run(text), cli::kExitOk);
    EXPECT_THAT(text, HasSubstr("device " + e->DevicePath().string() + ": ready"));
}

TEST_F(DoctorTest, EmulatorOnTheSocketBusIsReadyAndChosenBeforeUsb)
{
    auto emulator = StartEmulator();
    std::string text;
    EXPECT_EQ(Run(text), cli::kExitOk);
    const std::string path = emulator->DevicePath().string();
    EXPECT_THAT(text, HasSubstr("  device " + path + ": ready\n"));
    EXPECT_THAT(text, HasSubstr("Device: " + path + " (socket bus)\n"));

    // With a ready USB device as well, the socket bus still comes first.
    SetIds("1234:abcd");
    // Bus 1 with port list {3} is shown as usb:1-3; likewise {4, 2} on bus 1 gives usb:1-4.2.
    usb.devices.push_back(MakeFakeTavrin(kVid, kPid, 1, {3}));
    EXPECT_EQ(Run(text, true), cli::kExitOk);
    EXPECT_THAT(text, HasSubstr("\"device\": \"" + path + "\", \"bus\": \"socket\""));
    EXPECT_THAT(text, HasSubstr("{\"path\": \"usb:1-3\", \"id\": \"1234:abcd\", \"state\": "
                                "\"ready\", \"libusbError\": \"\"}"));

    // The device setting picks the USB one.
    ScopedSetting pick(settings::kDevicePath, "usb:1-3");
    // The emulator is still running and ready, so this shows that the setting outranks the usual
    // socket-first order.
    EXPECT_EQ(Run(text), cli::kExitOk);
    EXPECT_THAT(text, HasSubstr("Device: usb:1-3 (usb bus)\n"));
    emulator->Stop();
}

TEST_F(DoctorTest, UsbDeviceStates)
{
    // One state of the configured device: setup changes a device that would otherwise be ready,
    // and each string in says must appear in the output. The lambdas capture nothing, so they
    // convert to plain function pointers.
    struct Case
    {
        const char* what;
        void (*setup)(FakeUsbDevice&);
        int exit;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"ready",
         [](FakeUsbDevice&) {},
         cli::kExitOk,
         {"  device usb:1-4.2 (1234:abcd): ready\n", "Device: usb:1-4.2 (usb bus)"}},
        {"no permission",
         [](FakeUsbDevice& d) { d.openStatus = UsbStatus::Access; },
         cli::kExitFailure,
         {"  device usb:1-4.2 (1234:abcd): device present but no permission\n",
          "tavrin doctor --udev-rule | sudo tee /etc/udev/rules.d/70-tavrin.rules",
          "No device found."}},
        {"busy",
         [](FakeUsbDevice& d) { d.claimStatus = UsbStatus::Busy; },
         cli::kExitFailure,
         {"  device usb:1-4.2 (1234:abcd): interface busy (claimed by another program)\n"}},
        {"no bulk pipes",
         [](FakeUsbDevice& d) { d.desc.interfaces[0].endpoints.pop_back(); },
         cli::kExitFailure,
         {"  device usb:1-4.2 (1234:abcd): has no interface with a bulk IN and a bulk OUT "
          "endpoint; is usb_ids right?\n"}},
        {"other error",
         [](FakeUsbDevice& d) { d.openStatus = UsbStatus::Io; },
         cli::kExitFailure,
         {"  device usb:1-4.2 (1234:abcd): can't be opened: LIBUSB_ERROR_IO\n"}},
    };
    SetIds("1234:abcd");
    for (const auto& c : cases)
    {
        // A new device for each case keeps one case's status from carrying over into the next.
        auto dev = MakeFakeTavrin(kVid, kPid, 1, {4, 2});
        c.setup(*dev);
        usb.devices = {dev, MakeFakeTavrin(0x1d6b, 0x0002, 1, {})};
        std::string text;
        EXPECT_EQ(Run(text), c.exit) << c.what;
        for (const auto& s : c.says)
            EXPECT_THAT(text, HasSubstr(s)) << c.what;
        // The space after "usb:1" matters: without it the text would also match the configured
        // device, usb:1-4.2.
        EXPECT_THAT(text, Not(HasSubstr("usb:1 "))) << c.what; // the root hub isn't configured
        // Doctor leaves nothing open or claimed.
        EXPECT_FALSE(dev->claimed) << c.what;
        EXPECT_EQ(dev->openHandles, 0) << c.what;
    }
}

TEST_F(DoctorTest, UsbIdsAndListing)
{
    std::string text;
    SetIds("1234:abcd 03eb:2ff9");
    usb.devices = {MakeFakeTavrin(0x1d6b, 0x0002, 1, {}), MakeFakeTavrin(0x1d6b, 0x0003, 2, {})};
    EXPECT_EQ(Run(text), cli::kExitFailure);
    EXPECT_THAT(text, HasSubstr("  ids 1234:abcd 03eb:2ff9\n"));
    // The count covers all the devices listed, here two that match neither id, and not the number
    // of ids set.
    EXPECT_THAT(text,
                HasSubstr("no device with these ids (2 USB devices seen; is it plugged in?)"));

    usb.listStatus = UsbStatus::NoMem;
    EXPECT_EQ(Run(text), cli::kExitFailure);
    EXPECT_THAT(text, HasSubstr("USB devices can't be listed: LIBUSB_ERROR_NO_MEM"));

    // This id lacks the product half. listStatus is still NoMem from the step above, yet the bad
    // setting is what gets reported.
    SetIds("1234");
    EXPECT_EQ(Run(text), cli::kExitFailure);
    EXPECT_THAT(text, HasSubstr("the usb_ids setting is wrong: bad USB id \"1234\""));
}

// Uses no fixture, because these runs go through the command line, where the ids come from an
// option.
TEST(DoctorCommand, PrintsTheUdevRuleForTheIds)
{
    std::string out;
    EXPECT_EQ(RunTool({"doctor", "--udev-rule", "--usb-ids=1234:ABCD"}, out), cli::kExitOk);
    // The ids were given as 1234:ABCD, and the rule writes the product id in lower case.
    EXPECT_THAT(out, HasSubstr("ATTR{idVendor}==\"1234\", ATTR{idProduct}==\"abcd\""));
    // A third part makes the id malformed, which counts as a usage error. This run also passes the
    // value as a separate argument instead of after "=".
    EXPECT_EQ(RunTool({"doctor", "--udev-rule", "--usb-ids", "12:34:56"}, out), cli::kExitUsage);
    EXPECT_EQ(RunTool({"doctor", "extra"}, out), cli::kExitUsage);
    EXPECT_EQ(RunTool({"doctor", "--help"}, out), cli::kExitOk);
    EXPECT_THAT(out, HasSubstr("Usage: tavrin doctor"));
    // The override set through --usb-ids would otherwise last beyond this test and reach others in
    // the same process.
    settings::ClearOverride(settings::kUsbIds);
}
