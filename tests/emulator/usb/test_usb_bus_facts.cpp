// SPDX-License-Identifier: GPL-3.0-or-later
// The USB bus over real libusb on the testbed's device, in-process: how replies reach the host
// in packets, a silent device, unplugging, a bound driver, a second claim. The program runs
// itself again under umockdev's preload; ctest runs each test in a process of its own, as a
// libusb context only ever sees the testbed that existed when it started.
#include "device/command_packet.h"
#include "device/usb/usb_bus.h"
#include "emulator/usb/usb_testbed.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tavrin::emu::usb
{
namespace
{

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using device::usb::UsbBus;
using device::usb::UsbPipe;
using device::usb::UsbStatus;

// Checks how USB transfers behave, first on the bare packet queue and then through libusb against
// an emulated device. For the device tests, main first restarts the program with the preload
// library in place. The fixture then stacks emulator, testbed and bus; commands go out through one
// pipe and replies come back through the other into a shared buffer. Teardown runs in the opposite
// direction, because each layer needs the one below it until it is gone.
TEST(BulkInQueue, RepliesFillTransfersPacketByPacket)
{
    struct Step
    {
        std::vector<std::size_t> replies; // sizes the device sends before this step
        bool sameTransfer;                // goes on filling the previous step's transfer
        std::size_t length;               // the host's buffer
        // Whether Fill reports the transfer as finished; the status is compared only in that case.
        bool done;
        std::size_t got;
        int status;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
    };
    // Replies travel in packets of at most 64 bytes. The 200-byte one goes as 64, 64, 64 and 8:
    // the first buffer takes one packet, the 128-byte buffer two, and the last ends on the short
    // 8. The 100-byte one goes as 64 and 36; the 64 does not fit into 10 and is dropped, so the
    // next transfer gets 36.
    const Case cases[] = {
        {"a short packet ends the transfer", {{{5}, false, 64, true, 5, 0}}},
        {"a full buffer ends it", {{{64}, false, 64, true, 64, 0}}},
        {"an empty reply is a zero-length packet", {{{0}, false, 64, true, 0, 0}}},
        {"a reply that fills its last packet leaves it open",
         {{{64}, false, 128, false, 64, 0}, {{5}, true, 128, true, 69, 0}}},
        {"two replies fill one transfer", {{{64, 64}, false, 128, true, 128, 0}}},
        {"a long reply spreads over transfers",
         {{{200}, false, 64, true, 64, 0},
          {{}, false, 128, true, 128, 0},
          {{}, false, 64, true, 8, 0}}},
        {"a packet larger than the buffer's rest overflows and is lost",
         {{{100}, false, 10, true, 0, -EOVERFLOW}, {{}, false, 64, true, 36, 0}}},
        {"nothing sent leaves the transfer waiting", {{{}, false, 64, false, 0, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // One queue serves all steps of a case, so packets left by one step are there for the
        // next.
        CBulkInQueue queue;
        Bytes data;
        for (const Step& step : c.steps)
        {
            for (std::size_t size : step.replies)
                queue.Send(Bytes(size, 0xA5));
            // Keeping the data continues an open transfer: 64 bytes from the step before plus 5
            // make the expected 69.
            if (!step.sameTransfer)
                data.clear();
            // No case expects 1, so a finished transfer passes only if Fill has set the status.
            int status = 1;
            EXPECT_EQ(queue.Fill(data, step.length, status), step.done);
            EXPECT_EQ(data.size(), step.got);
            if (step.done)
            {
                EXPECT_EQ(status, step.status);
            }
        }
    }
}

// One emulated device on USB for the test, reached through the process's libusb.
class UsbBusOnTestbed : public ::testing::Test
{
protected:
    void Start(EmulatorOptions options = {}, UsbTestbedOptions usb = {})
    {
        // Counts across all tests in the process, since libusb would not see a second testbed.
        static int testbeds = 0;
        if (++testbeds > 1)
            GTEST_SKIP() << "one testbed per process: run this test alone (ctest does)";
        // With the socket bus off, USB is the only way to this emulator.
        options.socketBus = false;
        m_emulator = std::make_unique<CEmulator>(std::move(options));
        std::string error;
        ASSERT_TRUE(m_emulator->Start(error)) << error;
        // The testbed is handed a reference to the emulator, which therefore has to outlive it.
        m_testbed = std::make_unique<CUsbTestbed>(*m_emulator, std::move(usb));
        ASSERT_TRUE(m_testbed->Start(error)) << error;
        m_bus = std::make_unique<UsbBus>(device::usb::SystemUsbBackend(),
                                         std::vector<device::usb::UsbId>{{0x1234, 0xabcd}},
                                         [this](const std::string& line)
                                         {
                                             std::lock_guard lock(m_logMutex);
                                             m_log += line + "\n";
                                         });
    }

    void TearDown() override
    {
        // Pipes first: once the testbed stops, nothing answers their close.
        m_in.reset();
        m_out.reset();
        // The log callback uses m_logMutex and m_log. Both are declared after m_bus and would be
        // destroyed before it, so the bus is dropped here, while they still exist.
        m_bus.reset();
        // Either pointer is null when Start ended early.
        if (m_testbed)
            m_testbed->Stop();
        if (m_emulator)
            m_emulator->Stop();
    }

    void OpenPipes()
    {
        UsbStatus status = UsbStatus::Other;
        m_in = m_bus->Open("usb:1-4/PIPE00", &status);
        ASSERT_TRUE(m_in) << device::usb::UsbStatusName(status);
        m_out = m_bus->Open("usb:1-4/PIPE01", &status);
        ASSERT_TRUE(m_out) << device::usb::UsbStatusName(status);
    }

    bool Send(const device::CommandPacket& packet)
    {
        // A partial write counts as a failure too.
        return m_out->Write(packet.bytes.data(), packet.bytes.size(), 1000) ==
               static_cast<long>(packet.bytes.size());
    }

    long Read(std::size_t size, unsigned timeoutMs = 1000)
    {
        // Zeroing the buffer keeps bytes of an earlier reply from passing for new ones.
        m_reply.assign(size, 0);
        return m_in->Read(m_reply.data(), size, timeoutMs);
    }

    std::unique_ptr<CEmulator> m_emulator;
    std::unique_ptr<CUsbTestbed> m_testbed;
    std::unique_ptr<UsbBus> m_bus;
    std::unique_ptr<UsbPipe> m_in, m_out;
    Bytes m_reply;
    std::mutex m_logMutex; // the pipes of two threads log
    std::string m_log;
};

TEST_F(UsbBusOnTestbed, RepliesComeInWholePacketsAndAShortPacketEndsARead)
{
    Start();
    OpenPipes();
    ASSERT_TRUE(Send(device::MakePacket(device::kOpQueryIdentity, device::kIdentityArgument)));
    EXPECT_EQ(Read(device::kShortReplyReadSize), 64) << "one full packet";
    EXPECT_EQ(std::memcmp(m_reply.data() + 17, "AT90USB1287", 11), 0);

    ASSERT_TRUE(Send(device::MakePacket(device::kOpGetStatus)));
    EXPECT_EQ(Read(device::kShortReplyReadSize), 5) << "a short packet ends the read";

    // The largest data phase: one transfer of 255 blocks.
    ASSERT_TRUE(Send(device::MakeAddressPacket(device::kOpReadFlash, 0, 255)));
    // These 16320 bytes are 255 full packets with no short one among them, so it is the full
    // buffer that ends the read.
    EXPECT_EQ(Read(255 * device::kBlockSize), 255 * 64);

    // A read of less than a packet gets the start of it, as the socket bus cuts a message.
    ASSERT_TRUE(Send(device::MakePacket(device::kOpQueryIdentity, device::kIdentityArgument)));
    // A bare 10-byte transfer would overflow on the 64-byte packet and yield nothing, as in the
    // queue test. The pipe has to take the whole packet and pass on its start.
    EXPECT_EQ(Read(10), 10);
    ASSERT_TRUE(Send(device::MakePacket(device::kOpGetChipId, device::kChipSelectFirst)));
    EXPECT_EQ(Read(device::kShortReplyReadSize), 2) << "nothing of the cut reply is left over";
}

TEST_F(UsbBusOnTestbed, ASilentDeviceTimesOutAndTheNextTransferWorks)
{
    EmulatorOptions options;
    // Only this opcode goes unanswered, so the status query below can show that the pipe still
    // works after a time-out.
    options.interpreter.faults.noReplyOpcode = device::kOpQueryIdentity;
    Start(options);
    OpenPipes();
    ASSERT_TRUE(Send(device::MakePacket(device::kOpQueryIdentity, device::kIdentityArgument)));
    const auto start = Clock::now();
    EXPECT_EQ(Read(64, 50), -1);
    const auto took = Clock::now() - start;
    // The lower bound sits slightly under the 50 ms asked for; the upper one leaves room for a
    // slow machine.
    EXPECT_GE(took, 45ms);
    EXPECT_LT(took, 2s);
    EXPECT_NE(m_log.find("LIBUSB_ERROR_TIMEOUT"), std::string::npos) << m_log;

    ASSERT_TRUE(Send(device::MakePacket(device::kOpGetStatus)));
    EXPECT_EQ(Read(64), 5);
}

TEST_F(UsbBusOnTestbed, UnplugFailsAPendingReadAtOnceAndTheDeviceLeavesTheList)
{
    UsbTestbedOptions usb;
    // The first command is served and the second one pulls the device.
    usb.unplugAfter = 1;
    Start({}, usb);
    OpenPipes();
    ASSERT_TRUE(Send(device::MakePacket(device::kOpGetChipId, device::kChipSelectFirst)));
    EXPECT_EQ(Read(64), 2);

    // A read waits for a reply while the next command unplugs the device.
    auto pending = std::async(std::launch::async,
                              [this]
                              {
                                  // The thread reads into its own buffer, which keeps it off
                                  // m_reply.
                                  Bytes buffer(64);
                                  const auto start = Clock::now();
                                  const long n = m_in->Read(buffer.data(), buffer.size(), 3000);
                                  return std::make_pair(n, Clock::now() - start);
                              });
    // Gives the thread time to be waiting inside Read before the device goes.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(Send(device::MakePacket(device::kOpGetStatus)));
    const auto [count, took] = pending.get();
    EXPECT_EQ(count, -1);
    // The read was given 3 s, so ending within 2 s means the unplugging ended it.
    EXPECT_LT(took, 2s) << "not left to its time-out";
    EXPECT_TRUE(m_testbed->Unplugged());
    EXPECT_EQ(Read(64, 50), -1) << "a gone device fails every call";

    // The removal may reach the device list a little later, hence polling with a limit.
    const auto deadline = Clock::now() + 3s;
    while (!m_bus->Enumerate().empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(m_bus->Enumerate().empty());
}

TEST_F(UsbBusOnTestbed, ABoundDriverIsDetachedForTheSessionAndGivenBack)
{
    UsbTestbedOptions usb;
    usb.driverBound = true;
    Start({}, usb);
    ASSERT_TRUE(m_testbed->DriverBound());
    OpenPipes();
    EXPECT_FALSE(m_testbed->DriverBound());
    ASSERT_TRUE(Send(device::MakePacket(device::kOpGetStatus)));
    EXPECT_EQ(Read(64), 5);
    // Both pipes share one claim on the interface, and the driver returns only when the last of
    // them closes.
    m_in.reset();
    EXPECT_FALSE(m_testbed->DriverBound()) << "one pipe still holds the device";
    m_out.reset();
    EXPECT_TRUE(m_testbed->DriverBound());
}

TEST_F(UsbBusOnTestbed, ASecondClaimOfTheDeviceIsBusyUntilTheFirstEnds)
{
    Start();
    OpenPipes();
    UsbBus other(device::usb::SystemUsbBackend(), {{0x1234, 0xabcd}}, nullptr);
    // Starts as Success so that Busy can only have come from Open.
    UsbStatus status = UsbStatus::Success;
    EXPECT_EQ(other.Open("usb:1-4/PIPE00", &status), nullptr);
    EXPECT_EQ(status, UsbStatus::Busy);
    m_in.reset();
    m_out.reset();
    auto again = other.Open("usb:1-4/PIPE00", &status);
    EXPECT_TRUE(again) << device::usb::UsbStatusName(status);
}

} // namespace
} // namespace tavrin::emu::usb

int main(int argc, char** argv)
{
    // Run again with umockdev's preload, which the testbed's device needs in this process.
    const char* preload = std::getenv("LD_PRELOAD");
    // LD_PRELOAD is read when a program is loaded, so setting it does nothing for the running
    // process. The second pass finds the library's name here and goes on to the tests instead of
    // restarting again; argv is passed on, so test filters survive.
    if (!preload || !std::strstr(preload, "libumockdev-preload"))
    {
        ::setenv("LD_PRELOAD", tavrin::emu::usb::TestbedPreload(preload).c_str(), 1);
        ::execv("/proc/self/exe", argv);
        // Reached only when execv failed, as it does not return otherwise.
        std::perror("exec");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
