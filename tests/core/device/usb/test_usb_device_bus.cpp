// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_link.h"
#include "device/usb/udev_rule.h"
#include "device/usb/usb_device_bus.h"
#include "fake_usb_backend.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

using namespace tavrin::device;
using namespace tavrin::device::usb;
using namespace tavrin::device::usb::testing;
using tavrin::testing::ScopedSetting;
using tavrin::testing::ScriptedPeer;
using tavrin::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{

constexpr std::uint16_t kVid = 0x1234;
constexpr std::uint16_t kPid = 0xabcd;
// Shows up as "/700" in the recorded calls, so the expected list below depends on it.
constexpr std::chrono::milliseconds kTimeout{700};

// bus comes last because its callback reads ids and it is built on backend: it is constructed
// after them and destroyed before them.
struct UsbDeviceBusTest : ::testing::Test
{
    FakeUsbBackend backend;
    std::vector<UsbId> ids{{kVid, kPid}};
    std::shared_ptr<FakeUsbDevice> dev = MakeFakeTavrin(kVid, kPid, 2, {1});
    UsbDeviceBus bus{backend, [this] { return ids; }, nullptr};

    void SetUp() override { backend.devices.push_back(dev); }
};

} // namespace

TEST_F(UsbDeviceBusTest, HandlesCarryPipesOfTheBus)
{
    EXPECT_THAT(bus.EnumerateInterfaces(), ElementsAre("usb:2-1"));
    // The ids are asked afresh: a changed setting takes effect at the next enumeration.
    ids.clear();
    EXPECT_TRUE(bus.EnumerateInterfaces().empty());
    ids = {{kVid, kPid}};

    DeviceHandle in = kInvalidHandle;
    DeviceHandle out = kInvalidHandle;
    // Open reports through its result and fills in the handle, which starts out invalid.
    ASSERT_TRUE(bus.Open("usb:2-1/PIPE00", in));
    ASSERT_TRUE(bus.Open("usb:2-1/PIPE01", out));
    ASSERT_TRUE(in.IsValid() && out.IsValid());
    // A handle is the bus that made it plus a token; the two pipes share the bus, so their tokens
    // have to differ.
    EXPECT_EQ(in.bus, &bus);
    EXPECT_NE(in.token, out.token);

    const std::uint8_t packet[8] = {0x43, 0, 0, 0, 0, 0x55, 0x42, 0x43};
    EXPECT_TRUE(bus.Write(out, packet, kTimeout));
    // Queued after the open, whose drain would otherwise have read it away.
    dev->QueueReply({0, 0, 0, 0, 1});
    // The 64-byte size gives the "in 64" entries below. The first read is answered with 5 bytes,
    // the second meets silence, and the one with a time-out of 0 is recorded as "in 64/1".
    std::uint8_t reply[64];
    // Starts at an unrelated value, so the 5 must come from Read; a failed read must set it back
    // to 0.
    std::size_t received = 99;
    EXPECT_TRUE(bus.Read(in, reply, received, kTimeout));
    EXPECT_EQ(received, 5u);
    EXPECT_EQ(bus.Read(in, reply, received, kTimeout).failure,
              DeviceFailure::NoAnswer); // silent device
    EXPECT_EQ(received, 0u);
    // libusb reads 0 as "no time-out"; the bus never passes it on.
    EXPECT_FALSE(bus.Read(in, reply, received, std::chrono::milliseconds(0)));
    // The open drains the IN endpoint once (nothing was left there).
    EXPECT_THAT(dev->calls, ElementsAre("open", "driver?", "claim 0", "in 16384/20", "out 8/700",
                                        "in 64/700", "in 64/700", "in 64/1"));
    // A handle is not usable in the wrong direction, nor after Close, nor on another bus.
    EXPECT_FALSE(bus.Write(in, packet, kTimeout));
    bus.Close(in);
    EXPECT_FALSE(bus.Read(in, reply, received, kTimeout));
    bus.Close(in); // twice is harmless
    // The OUT handle still holds the shared claim; it is released when that one closes too.
    EXPECT_TRUE(dev->claimed);
    bus.Close(out);
    EXPECT_FALSE(dev->claimed);
    EXPECT_EQ(dev->openHandles, 0);
}

TEST_F(UsbDeviceBusTest, OtherBusesPathsNeverReachLibusb)
{
    // Neither path starts with "usb:". They are refused by their form, before the devices are
    // listed.
    for (const char* path : {"/run/user/1000/tavrin/dev0", "dev0/PIPE00"})
    {
        DeviceHandle handle = kInvalidHandle;
        EXPECT_EQ(bus.Open(path, handle).failure, DeviceFailure::NotFound) << path;
        EXPECT_FALSE(handle.IsValid());
    }
    EXPECT_EQ(backend.listCalls, 0);
}

TEST(UsbDeviceBusLink, LinkTalksToAUsbDeviceAfterTheSocketBus)
{
    // A registered bus stays for the rest of the process: so does its backend.
    static FakeUsbBackend backend;
    static auto dev = MakeFakeTavrin(kVid, kPid, 2, {1});
    // Assigned, not appended, so running the test again in one process still leaves a single
    // device.
    backend.devices = {dev};
    // Empty at first, so the socket bus has nothing to offer and the link goes on to the USB bus.
    TempDir root;
    ScopedSetting dir(tavrin::settings::kDeviceDir, root.Path().string());
    // The USB session's lock file goes in the runtime folder: this test's own.
    TempDir runtime;
    tavrin::testing::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.Path().string());
    // The registry takes ownership of the bus, which refers to the static backend.
    RegisterDeviceBus(std::make_unique<UsbDeviceBus>(
        backend,
        [] {
            return std::vector<UsbId>{{kVid, kPid}};
        },
        nullptr));

    {
        // Nothing on the socket bus: the link opens the USB device.
        CDeviceLink link;
        ASSERT_TRUE(link.Open(false));
        EXPECT_EQ(link.Device().path, "usb:2-1");
        // Queued once the link is open, because opening drains the endpoint and would swallow the
        // answer.
        dev->QueueReply({0x5E, 0x20});
        // The answer comes low byte first: 5E 20 is 0x20 * 256 + 0x5E = 0x205E. The argument 0x40
        // is the second byte of the packet checked below.
        EXPECT_EQ(link.GetChipId(0x40), 0x205E);
        EXPECT_THAT(dev->outTransfers,
                    ElementsAre(std::vector<std::uint8_t>{0x4C, 0x40, 0, 0, 0, 0x55, 0x42, 0x43}));
        link.Close();
        EXPECT_FALSE(dev->claimed);
        EXPECT_EQ(dev->openHandles, 0);
    }

    // A device on the socket bus comes first; the USB device is not even opened.
    ScriptedPeer peer(root.Path());
    // Drops what the first link did, so that the empty list at the end speaks for the second one.
    dev->calls.clear();
    CDeviceLink link;
    ASSERT_TRUE(link.Open(false));
    EXPECT_EQ(link.Device().path, peer.DevicePath().string());
    link.Close();
    EXPECT_TRUE(dev->calls.empty());
}

// udev compares attribute values as text, and sysfs gives these ids as four lower-case hex digits,
// so 0xABCD has to be written as "abcd". The uaccess tag gives the user logged in at the machine
// access to the device.
TEST(UdevRule, OneUaccessLinePerIdInLowerCase)
{
    const std::string none = UdevRuleText({});
    EXPECT_THAT(none, ::testing::Not(HasSubstr("SUBSYSTEM")));

    const std::string two = UdevRuleText({{0x1234, 0xABCD}, {0x03eb, 0x2ff9}});
    EXPECT_THAT(two, HasSubstr("SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
                               "ATTR{idVendor}==\"1234\", ATTR{idProduct}==\"abcd\", "
                               "TAG+=\"uaccess\"\n"));
    EXPECT_THAT(two, HasSubstr("ATTR{idVendor}==\"03eb\", ATTR{idProduct}==\"2ff9\""));
    // Every line that is not a comment is a rule line.
    std::size_t rules = 0, pos = 0;
    while (pos < two.size())
    {
        std::size_t end = two.find('\n', pos);
        std::string line = two.substr(pos, end - pos);
        if (!line.empty() && line[0] != '#')
        {
            ++rules;
            // rfind with position 0 looks at the start of the line alone, so this checks a prefix.
            EXPECT_EQ(line.rfind("SUBSYSTEM==", 0), 0u) << line;
        }
        pos = end + 1;
    }
    EXPECT_EQ(rules, 2u);
}

TEST(UsbSettings, IdsComeFromTheSettingAndABadOneGivesNone)
{
    {
        // The setting takes upper-case digits too; the ids are compared as numbers.
        ScopedSetting s(tavrin::settings::kUsbIds, "1234:abcd,03EB:2FF9");
        std::string error;
        EXPECT_EQ(ConfiguredUsbIds(&error),
                  (std::vector<UsbId>{{0x1234, 0xabcd}, {0x03eb, 0x2ff9}}));
        EXPECT_EQ(error, "");
    }
    {
        // A dash in place of the colon makes the entry bad. No ids come back, and the error quotes
        // the text so the user can find it.
        ScopedSetting s(tavrin::settings::kUsbIds, "1234-abcd");
        std::string error;
        EXPECT_TRUE(ConfiguredUsbIds(&error).empty());
        EXPECT_THAT(error, HasSubstr("1234-abcd"));
    }
}

TEST(UsbDebugLog, WritesToStandardErrorOnlyWhenTheDebugSettingIsOn)
{
    TempDir dir;
    const auto file = dir.Path() / "stderr.txt";
    // Points descriptor 2 at a file while the message is written, then puts the real standard
    // error back and returns what the file holds.
    auto capture = [&](const char* debug)
    {
        ScopedSetting s(tavrin::settings::kDebug, debug);
        // Text buffered earlier must go to the real standard error, not into the file.
        std::fflush(stderr);
        // Keeps the real standard error reachable, since the dup2 below replaces descriptor 2.
        const int saved = ::dup(2);
        // O_TRUNC empties the file, so the second capture doesn't see the message of the first.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        UsbDebugLog("usb: usb:1-2: claim interface 0: LIBUSB_ERROR_BUSY");
        // Flushed before descriptor 2 is switched back, or a buffered message would miss the file.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // UsbDebugLog adds the "tavrin: debug: " prefix and the newline to the text it is given.
    EXPECT_EQ(capture("1"), "tavrin: debug: usb: usb:1-2: claim interface 0: LIBUSB_ERROR_BUSY\n");
    EXPECT_EQ(capture("0"), "");
}
