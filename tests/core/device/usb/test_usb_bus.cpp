// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/usb/usb_bus.h"
#include "fake_usb_backend.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <numeric>
#include <thread>

using namespace tavrin::device::usb;
using namespace tavrin::device::usb::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{

// The fixture and the thread test configure their bus with this one id pair, so a fake made with
// other ids stands for a device the bus must leave alone.
constexpr std::uint16_t kVid = 0x1234;
constexpr std::uint16_t kPid = 0xabcd;
// Milliseconds. The fake writes the time-out into its call strings, so the "/5000" in the expected
// lists has to change along with this value.
constexpr unsigned kTimeoutMs = 5000;

// The bytes count up from first and wrap after 255: Bytes(2, 0x5E) is 5E 5F, and Bytes(8192)
// repeats every 256 bytes. Neighbouring 64-byte packets therefore differ, and a swap of two would
// show in a comparison.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 0)
{
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Member order matters: bus is destroyed before log and backend, which it was given through its
// callback and its constructor argument.
struct UsbBusTest : ::testing::Test
{
    FakeUsbBackend backend;
    std::vector<std::string> log;
    std::unique_ptr<UsbBus> bus;
    std::shared_ptr<FakeUsbDevice> dev;

    // Table tests call this again to get a fresh device and bus for a case. It appends to
    // backend.devices and leaves the log alone, so they clear both first.
    void SetUp() override
    {
        // Bus 1 and ports 4, 2 give the path usb:1-4.2 that the tests below open.
        dev = MakeFakeTavrin(kVid, kPid, 1, {4, 2});
        backend.devices.push_back(dev);
        bus = std::make_unique<UsbBus>(backend, std::vector<UsbId>{{kVid, kPid}},
                                       [this](const std::string& line) { log.push_back(line); });
    }

    // Joining the lines lets one substring search cover the whole log, whichever line holds the
    // text.
    std::string Log() const
    {
        std::string all;
        for (const auto& l : log)
            all += l + "\n";
        return all;
    }
};

} // namespace

TEST(UsbIds, ParsesListsAndRefusesBadEntries)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<UsbId> ids;
    };
    // One bad entry refuses the whole list: "1234:0001,x" gives no ids although its first entry is
    // well formed. Empty or blank text is a valid empty list, not an error.
    const Case cases[] = {
        {"", true, {}},
        {"  ", true, {}},
        {"1234:abcd", true, {{0x1234, 0xabcd}}},
        {"1234:ABCD, 03eb:2ff9", true, {{0x1234, 0xabcd}, {0x03eb, 0x2ff9}}},
        {"1:2 1:2", true, {{1, 2}}}, // a repeated id counts once
        {"1234", false, {}},
        {"1234:", false, {}},
        {"12345:0001", false, {}},
        {"12g4:0001", false, {}},
        {"1234:0001,x", false, {}},
    };
    for (const auto& c : cases)
    {
        // Starts with an unrelated id, so the comparison fails if the parser leaves old content in
        // place, on success or on refusal.
        std::vector<UsbId> ids{{9, 9}};
        std::string error;
        EXPECT_EQ(ParseUsbIds(c.text, ids, error), c.ok) << c.text;
        EXPECT_EQ(ids, c.ids) << c.text;
        EXPECT_EQ(error.empty(), c.ok) << c.text;
    }
    // Four hex digits on both sides: the leading zero of 03eb is kept and letters come out in
    // lower case.
    EXPECT_EQ(FormatUsbId({0x03eb, 0x2FF9}), "03eb:2ff9");
}

TEST(UsbEndpoints, FindsTheFirstInterfaceWithBulkInAndOut)
{
    // The fields are address, attributes and packet size. Bit 7 of the address marks IN, so 0x81
    // is IN and 0x02 is OUT; the transfer type is 1 for isochronous, 2 for bulk and 3 for
    // interrupt.
    const UsbEndpointDesc bulkIn{0x81, 0x02, 64}, bulkOut{0x02, 0x02, 64};
    const UsbEndpointDesc intrIn{0x83, 0x03, 8}, isoOut{0x04, 0x01, 512};
    const UsbEndpointDesc bulkIn2{0x85, 0x02, 512}, bulkOut2{0x06, 0x02, 512};
    struct Case
    {
        const char* what;
        std::vector<UsbInterfaceDesc> interfaces;
        bool found;
        UsbPipeEndpoints expected;
    };
    // Both directions must come from the same interface. The result carries the interface's own
    // number, 3 in the second-interface case and not its index 1. In the last case the first bulk
    // IN (0x81, 64) is paired with the first bulk OUT listed (0x06, 512), each with its own packet
    // size.
    const Case cases[] = {
        {"no interfaces", {}, false, {}},
        {"bulk IN only", {{0, {bulkIn}}}, false, {}},
        {"interrupt IN and iso OUT", {{0, {intrIn, isoOut}}}, false, {}},
        {"IN and OUT on different interfaces", {{0, {bulkIn}}, {1, {bulkOut}}}, false, {}},
        {"one interface", {{0, {intrIn, bulkOut, bulkIn}}}, true, {0, 0x81, 64, 0x02, 64}},
        {"second interface",
         {{0, {intrIn}}, {3, {bulkIn2, bulkOut2}}},
         true,
         {3, 0x85, 512, 0x06, 512}},
        {"first of each kind",
         {{0, {bulkIn, bulkIn2, bulkOut2, bulkOut}}},
         true,
         {0, 0x81, 64, 0x06, 512}},
    };
    for (const auto& c : cases)
    {
        UsbDeviceDesc d;
        d.interfaces = c.interfaces;
        auto found = FindPipeEndpoints(d);
        // A mismatch stops the test here, so the lines below can't read through an empty optional.
        ASSERT_EQ(found.has_value(), c.found) << c.what;
        if (!found)
            continue;
        EXPECT_EQ(found->interfaceNumber, c.expected.interfaceNumber) << c.what;
        EXPECT_EQ(found->inEndpoint, c.expected.inEndpoint) << c.what;
        EXPECT_EQ(found->inMaxPacketSize, c.expected.inMaxPacketSize) << c.what;
        EXPECT_EQ(found->outEndpoint, c.expected.outEndpoint) << c.what;
        EXPECT_EQ(found->outMaxPacketSize, c.expected.outMaxPacketSize) << c.what;
    }
}

TEST(UsbPath, NamesTheDeviceByBusAndPortPath)
{
    // Without port numbers the path is the bus alone, with no dash. Ports follow a dash and are
    // joined by dots, in decimal.
    UsbDeviceDesc d;
    d.busNumber = 3;
    EXPECT_EQ(UsbDevicePath(d), "usb:3");
    d.portNumbers = {1};
    EXPECT_EQ(UsbDevicePath(d), "usb:3-1");
    d.busNumber = 12;
    d.portNumbers = {4, 10, 2};
    EXPECT_EQ(UsbDevicePath(d), "usb:12-4.10.2");
    EXPECT_TRUE(IsUsbPath("usb:1-2/PIPE00"));
    EXPECT_FALSE(IsUsbPath("/run/user/1000/tavrin/dev"));
}

TEST_F(UsbBusTest, EnumeratesConfiguredDevicesWithBulkPipesInPortOrder)
{
    // Ports 10 and 2 are added after 4.2, yet the list must read 2, 4.2, 10. Ports are compared as
    // numbers; text order would put usb:1-10 first.
    backend.devices.push_back(MakeFakeTavrin(kVid, kPid, 1, {10}));
    backend.devices.push_back(MakeFakeTavrin(kVid, kPid, 1, {2}));
    backend.devices.push_back(MakeFakeTavrin(0x1d6b, 0x0002, 1, {3})); // not configured
    // The id is configured but the interface has no bulk OUT, so the device is left out and the
    // log says why.
    backend.devices.push_back(MakeFakeDevice(kVid, kPid, 1, {5}, {{0, {{0x81, 0x02, 64}}}}));
    auto gone = MakeFakeTavrin(kVid, kPid, 1, {6});
    gone->present = false;
    backend.devices.push_back(gone);

    EXPECT_THAT(bus->Enumerate(), ElementsAre("usb:1-2", "usb:1-4.2", "usb:1-10"));
    EXPECT_THAT(Log(), HasSubstr("usb:1-5: no interface with a bulk IN and a bulk OUT endpoint"));
    // Enumeration opens nothing.
    EXPECT_TRUE(dev->calls.empty());

    // With no ids nothing is listed, even though matching hardware is there. The log callback may
    // be null.
    UsbBus none(backend, {}, nullptr);
    EXPECT_TRUE(none.Enumerate().empty());
    // To the caller a failed listing looks like an empty one; the cause shows in the log.
    backend.listStatus = UsbStatus::NoMem;
    EXPECT_TRUE(bus->Enumerate().empty());
    EXPECT_THAT(Log(), HasSubstr("list devices: LIBUSB_ERROR_NO_MEM"));
}

TEST_F(UsbBusTest, BothPipesShareOneClaimReleasedWhenTheLastCloses)
{
    // The first Open takes the handle and the claim and the second joins them, so the call list
    // holds a single "open" and a single "claim 0" for both pipes.
    auto in = bus->Open("usb:1-4.2/PIPE00");
    auto out = bus->Open("usb:1-4.2/PIPE01");
    ASSERT_TRUE(in && out);
    EXPECT_EQ(in->GetKind(), UsbPipe::Kind::In);
    EXPECT_EQ(out->GetKind(), UsbPipe::Kind::Out);
    // The claim is followed by one silent read of the IN endpoint (see the drain test).
    EXPECT_THAT(dev->calls, ElementsAre("open", "driver?", "claim 0", "in 16384/20"));
    EXPECT_TRUE(dev->claimed);

    // The OUT pipe still depends on the claim, so closing the IN pipe must not release it.
    in.reset();
    EXPECT_TRUE(dev->claimed);
    out.reset();
    EXPECT_FALSE(dev->claimed);
    EXPECT_EQ(dev->openHandles, 0);
    EXPECT_THAT(dev->calls,
                ElementsAre("open", "driver?", "claim 0", "in 16384/20", "release 0", "close"));

    // Opening the interface itself claims and releases as well; it moves no data but the drain.
    dev->calls.clear();
    // A path without a pipe suffix gives an object that has no direction: Read and Write both
    // answer -1, and the call list shows that neither reached the device.
    auto iface = bus->Open("usb:1-4.2");
    ASSERT_TRUE(iface);
    std::uint8_t b[8]{};
    EXPECT_EQ(iface->Read(b, sizeof b, kTimeoutMs), -1);
    EXPECT_EQ(iface->Write(b, sizeof b, kTimeoutMs), -1);
    iface.reset();
    EXPECT_THAT(dev->calls,
                ElementsAre("open", "driver?", "claim 0", "in 16384/20", "release 0", "close"));
}

TEST_F(UsbBusTest, KernelDriverIsDetachedForTheClaimAndReattachedAfterRelease)
{
    // With a driver bound, Open has to detach it before the claim. On close the release comes
    // before the attach, because libusb can't attach a driver to an interface that is still
    // claimed.
    dev->kernelDriverBound = true;
    auto in = bus->Open("usb:1-4.2/PIPE00");
    ASSERT_TRUE(in);
    EXPECT_FALSE(dev->kernelDriverBound);
    in.reset();
    EXPECT_TRUE(dev->kernelDriverBound);
    EXPECT_THAT(dev->calls, ElementsAre("open", "driver?", "detach 0", "claim 0", "in 16384/20",
                                        "release 0", "attach 0", "close"));

    // A platform that can't tell about kernel drivers still gets its claim.
    dev->calls.clear();
    dev->kernelDriverBound = false;
    // NotSupported is taken as no driver to move: the claim goes ahead, and the close makes no
    // attach call.
    dev->kernelDriverQueryStatus = UsbStatus::NotSupported;
    // The returned pipe isn't kept, so it closes within this statement and the list below includes
    // the release and the close.
    EXPECT_TRUE(bus->Open("usb:1-4.2/PIPE00"));
    EXPECT_THAT(dev->calls,
                ElementsAre("open", "driver?", "claim 0", "in 16384/20", "release 0", "close"));
}

// What the device still holds on its IN endpoint when it is opened (a reply whose program went
// before reading it) is read away before the first command, within bounds, and said in the log.
TEST_F(UsbBusTest, OpenDrainsWhatTheDeviceStillHoldsWithinBounds)
{
    const struct
    {
        const char* what;
        std::vector<std::vector<std::uint8_t>> left; // replies waiting at the open
        // The drain goes on until a read brings nothing: one 5-byte reply takes 2 reads, and
        // replies of 5 and 64 bytes take 3, the last one silent.
        std::size_t reads;                           // drain reads made
        // Bytes that came before a time-out count here. 16320 is 255 packets of 64, one packet
        // short of the 16384-byte read, so that read ends in silence and still adds its 16320.
        std::size_t drained;
        // True when the bound stops the drain first. A 4000-byte reply is 62 whole packets and a
        // 32-byte one, so it ends one read; 17 reads take 68000 bytes and 23 of the 40 replies
        // stay queued.
        bool stillSending;
    } cases[] = {
        {"nothing waiting", {}, 1, 0, false},
        {"a status reply", {Bytes(5)}, 2, 5, false},
        {"two replies", {Bytes(5), Bytes(64)}, 3, 69, false},
        // Whole packets without a short end: the read ends at the silence with its bytes.
        {"the longest data phase", {Bytes(16320)}, 2, 16320, false},
        {"more than the bound", std::vector<std::vector<std::uint8_t>>(40, Bytes(4000)), 17, 68000,
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Without this the device of the previous case would stay in the list beside the new one,
        // under the same path.
        backend.devices.clear();
        log.clear();
        SetUp();
        for (const auto& reply : c.left)
            dev->QueueReply(reply);
        auto in = bus->Open("usb:1-4.2/PIPE00");
        ASSERT_TRUE(in);
        // The 16384-byte size and the 20 ms time-out tell a drain read from the test's own reads.
        EXPECT_EQ(std::count(dev->calls.begin(), dev->calls.end(), "in 16384/20"),
                  static_cast<long>(c.reads));
        EXPECT_EQ(Log().find("drained") != std::string::npos, c.drained > 0) << Log();
        if (c.drained > 0)
        {
            EXPECT_THAT(Log(), HasSubstr("usb:1-4.2: drained " + std::to_string(c.drained) +
                                         " bytes left on the IN endpoint"));
        }
        EXPECT_EQ(Log().find("still sends") != std::string::npos, c.stillSending) << Log();
        EXPECT_EQ(dev->inPackets.empty(), !c.stillSending);

        // The first command's answer is its own.
        if (!c.stillSending)
        {
            // Queued after the open, so the drain can't take it. Two bytes starting with 0x5E show
            // that no leftover was read in their place.
            dev->QueueReply({0x5E, 0x20});
            std::uint8_t answer[64]{};
            EXPECT_EQ(in->Read(answer, sizeof answer, kTimeoutMs), 2);
            EXPECT_EQ(answer[0], 0x5E);
        }
    }
}

TEST_F(UsbBusTest, FailedOpenUndoesEveryStepAndSaysWhy)
{
    struct Case
    {
        const char* what;
        // Makes one step of the open fail on a fresh device. Lambdas without captures convert to
        // this pointer type.
        void (*setup)(FakeUsbDevice&);
        UsbStatus expected;
        std::vector<std::string> calls;
    };
    // The expected calls show how far the open got and how it went back. Steps that succeeded are
    // undone in reverse and a step that failed is not: a refused claim has no "release 0", a
    // refused detach no "attach 0". A driver query failing with Io ends the open, unlike
    // NotSupported.
    const Case cases[] = {
        {"no permission",
         [](FakeUsbDevice& d) { d.openStatus = UsbStatus::Access; },
         UsbStatus::Access,
         {"open"}},
        {"claimed by another program",
         [](FakeUsbDevice& d) { d.claimStatus = UsbStatus::Busy; },
         UsbStatus::Busy,
         {"open", "driver?", "claim 0", "close"}},
        {"detach refused",
         [](FakeUsbDevice& d)
         {
             d.kernelDriverBound = true;
             d.detachStatus = UsbStatus::Access;
         },
         UsbStatus::Access,
         {"open", "driver?", "detach 0", "close"}},
        {"claim fails after detach",
         [](FakeUsbDevice& d)
         {
             // The detach succeeds here, so the failed claim must still give the driver back
             // before the handle closes.
             d.kernelDriverBound = true;
             d.claimStatus = UsbStatus::Busy;
         },
         UsbStatus::Busy,
         {"open", "driver?", "detach 0", "claim 0", "attach 0", "close"}},
        {"driver query fails",
         [](FakeUsbDevice& d) { d.kernelDriverQueryStatus = UsbStatus::Io; },
         UsbStatus::Io,
         {"open", "driver?", "close"}},
    };
    for (const auto& c : cases)
    {
        backend.devices.clear();
        log.clear();
        SetUp();
        c.setup(*dev);
        // Read after the setup, since two of the cases bind a driver; the failed open must leave
        // this state as it found it.
        const bool driverBefore = dev->kernelDriverBound;
        // Starts as Success, so the expected failure can only have been stored by Open.
        UsbStatus status = UsbStatus::Success;
        EXPECT_EQ(bus->Open("usb:1-4.2/PIPE01", &status), nullptr) << c.what;
        EXPECT_EQ(status, c.expected) << c.what;
        EXPECT_EQ(dev->calls, c.calls) << c.what;
        EXPECT_FALSE(dev->claimed) << c.what;
        EXPECT_EQ(dev->openHandles, 0) << c.what;
        EXPECT_EQ(dev->kernelDriverBound, driverBefore) << c.what;
        EXPECT_THAT(Log(), HasSubstr(std::string(UsbStatusName(c.expected)))) << c.what;
    }
}

TEST_F(UsbBusTest, OpenRefusesAbsentUnconfiguredAndUnknownPaths)
{
    backend.devices.push_back(MakeFakeTavrin(0x1d6b, 0x0002, 2, {1}));
    // NoDevice covers paths that lead to no configured device, even with hardware in that port.
    // NotFound means the device is there but has no pipe of that name.
    const std::pair<const char*, UsbStatus> cases[] = {
        {"usb:1-4.3/PIPE00", UsbStatus::NoDevice}, // nothing in that port
        {"usb:2-1/PIPE00", UsbStatus::NoDevice},   // present, id not configured
        {"usb:1-4.2/PIPE02", UsbStatus::NotFound}, // no such pipe
        {"/tmp/x/PIPE00", UsbStatus::NoDevice},
    };
    for (const auto& [path, expected] : cases)
    {
        UsbStatus status = UsbStatus::Success;
        EXPECT_EQ(bus->Open(path, &status), nullptr) << path;
        EXPECT_EQ(status, expected) << path;
    }
    // The refusals come before the open at the USB boundary, even for the bad pipe name on a
    // device that is present.
    EXPECT_TRUE(dev->calls.empty());
    for (const auto& other : backend.devices)
        EXPECT_EQ(other->openHandles, 0);
}

TEST_F(UsbBusTest, ReadIsOneTransferEndedByAShortPacket)
{
    auto in = bus->Open("usb:1-4.2/PIPE00");
    ASSERT_TRUE(in);
    // Drops the entries made by the open, its drain read included, so the list at the end holds
    // this test's reads alone.
    dev->calls.clear();

    // A 5-byte status reply into a 64-byte buffer.
    dev->QueueReply(Bytes(5, 1));
    // 0xEE is a marker: the sixth byte must still hold it after a 5-byte reply, which shows that
    // the read wrote nothing just past the data.
    std::vector<std::uint8_t> buf(8192, 0xEE);
    EXPECT_EQ(in->Read(buf.data(), 64, kTimeoutMs), 5);
    EXPECT_THAT(std::vector<std::uint8_t>(buf.begin(), buf.begin() + 6),
                ElementsAre(1, 2, 3, 4, 5, 0xEE));

    // A reply of several packets ends at its short packet; the next reply stays for the next read.
    dev->QueueReply(Bytes(100));
    dev->QueueReply(Bytes(2, 0x5E));
    // The 100 bytes go out as packets of 64 and 36. The 36-byte packet ends the transfer although
    // 8192 bytes were asked for, and the smaller count is a success.
    EXPECT_EQ(in->Read(buf.data(), buf.size(), kTimeoutMs), 100);
    EXPECT_EQ(std::vector<std::uint8_t>(buf.begin(), buf.begin() + 100), Bytes(100));
    EXPECT_EQ(in->Read(buf.data(), 64, kTimeoutMs), 2);

    // A full buffer ends the transfer without a short packet.
    dev->QueueReply(Bytes(8192));
    // 8192 is 128 packets of 64, so the buffer is full with the last one and the read has no
    // silence to wait for.
    EXPECT_EQ(in->Read(buf.data(), 8192, kTimeoutMs), 8192);
    EXPECT_EQ(buf, Bytes(8192));

    // A zero-length packet ends a reply of whole packets.
    dev->QueueReply(Bytes(128), true);
    // 128 is two whole packets in a larger buffer. Without the zero-length packet the read would
    // run into its time-out and fail.
    EXPECT_EQ(in->Read(buf.data(), 4096, kTimeoutMs), 128);

    EXPECT_THAT(dev->calls, ElementsAre("in 64/5000", "in 8192/5000", "in 64/5000", "in 8192/5000",
                                        "in 4096/5000"));
}

TEST_F(UsbBusTest, ReadSmallerThanAPacketIsCutNotAnOverflow)
{
    auto in = bus->Open("usb:1-4.2/PIPE00");
    ASSERT_TRUE(in);
    // Four bytes answer a 3-byte read. libusb reports an overflow when a packet doesn't fit the
    // buffer, so the transfer asks for a full 64-byte packet and the caller gets the first 3
    // bytes.
    dev->QueueReply({0x0F, 0x00, 0x00, 0x00});
    std::uint8_t word[4] = {0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(in->Read(word, 3, kTimeoutMs), 3);
    EXPECT_THAT(word, ElementsAre(0x0F, 0x00, 0x00, 0x00));
    EXPECT_EQ(dev->calls.back(), "in 64/5000");
}

TEST_F(UsbBusTest, TimeOutAndOtherTransferErrorsAreFailedCalls)
{
    auto in = bus->Open("usb:1-4.2/PIPE00");
    auto out = bus->Open("usb:1-4.2/PIPE01");
    ASSERT_TRUE(in && out);
    std::vector<std::uint8_t> buf(8192);

    // Silent device.
    EXPECT_EQ(in->Read(buf.data(), 64, 250), -1);
    EXPECT_EQ(dev->calls.back(), "in 64/250");
    EXPECT_THAT(Log(), HasSubstr("usb:1-4.2: read 64 bytes (got 0): LIBUSB_ERROR_TIMEOUT"));

    // Part of a data block, then silence: the read fails, the part is not a count.
    dev->QueueReply(Bytes(64));
    // Unlike the drain at open, an ordinary read doesn't count bytes that end in silence: 64 of
    // 8192 is an incomplete block. The 64 appears in the log only.
    EXPECT_EQ(in->Read(buf.data(), 8192, 250), -1);
    EXPECT_THAT(Log(), HasSubstr("read 8192 bytes (got 64): LIBUSB_ERROR_TIMEOUT"));

    // LIBUSB_ERROR_PIPE is how libusb reports a stalled endpoint.
    dev->outStatus = UsbStatus::Pipe;
    EXPECT_EQ(out->Write(buf.data(), 8, 250), -1);
    EXPECT_THAT(Log(), HasSubstr("write 8 bytes (sent 0): LIBUSB_ERROR_PIPE"));

    // The wrong direction on a pipe is refused without a transfer.
    auto before = dev->calls.size();
    EXPECT_EQ(out->Read(buf.data(), 64, kTimeoutMs), -1);
    EXPECT_EQ(in->Write(buf.data(), 8, kTimeoutMs), -1);
    EXPECT_EQ(dev->calls.size(), before);
}

TEST_F(UsbBusTest, WriteIsOneTransferOfTheWholeBuffer)
{
    auto out = bus->Open("usb:1-4.2/PIPE01");
    ASSERT_TRUE(out);
    dev->calls.clear();
    const std::vector<std::uint8_t> packet{0x57, 0, 0, 0, 128, 0x55, 0x42, 0x43};
    // 8192 bytes are 128 packets, yet they must cross the boundary as one call; cutting them into
    // packets is left to the layers below.
    const auto block = Bytes(8192, 7);
    EXPECT_EQ(out->Write(packet.data(), packet.size(), kTimeoutMs), 8);
    EXPECT_EQ(out->Write(block.data(), block.size(), kTimeoutMs), 8192);
    // A zero-length data phase moves nothing.
    EXPECT_EQ(out->Write(block.data(), 0, kTimeoutMs), 0);
    // A transfer of 0 bytes would put a zero-length packet on the wire, so the empty write returns
    // 0 without a call and leaves no entry here.
    EXPECT_THAT(dev->outTransfers, ElementsAre(packet, block));
    EXPECT_THAT(dev->calls, ElementsAre("out 8/5000", "out 8192/5000"));
}

TEST_F(UsbBusTest, UnpluggedDeviceFailsCallsAndStillClosesCleanly)
{
    // Bound before the open, so the close has a driver to give back even though the device is gone
    // by then.
    dev->kernelDriverBound = true;
    auto in = bus->Open("usb:1-4.2/PIPE00");
    auto out = bus->Open("usb:1-4.2/PIPE01");
    ASSERT_TRUE(in && out);
    // The handle and the claim are still held at this point, as when the plug is pulled in the
    // middle of a session.
    dev->present = false;
    dev->calls.clear();

    std::uint8_t buf[64]{};
    EXPECT_EQ(out->Write(buf, 8, kTimeoutMs), -1);
    EXPECT_EQ(in->Read(buf, 64, kTimeoutMs), -1);
    EXPECT_THAT(Log(), HasSubstr("LIBUSB_ERROR_NO_DEVICE"));
    // Closing goes through its usual steps in their usual order with the device absent; stopping
    // early would leave the handle open.
    in.reset();
    out.reset();
    EXPECT_THAT(dev->calls,
                ElementsAre("out 8/5000", "in 64/5000", "release 0", "attach 0", "close"));
    EXPECT_EQ(dev->openHandles, 0);

    UsbStatus status = UsbStatus::Success;
    EXPECT_EQ(bus->Open("usb:1-4.2/PIPE00", &status), nullptr);
    EXPECT_EQ(status, UsbStatus::NoDevice);
    EXPECT_TRUE(bus->Enumerate().empty());

    // Plugged in again in the same port: the same path reaches it.
    dev->present = true;
    // The failures above leave no mark on the bus: it looks at the devices again, and the next
    // Open makes a new claim.
    EXPECT_THAT(bus->Enumerate(), ElementsAre("usb:1-4.2"));
    EXPECT_TRUE(bus->Open("usb:1-4.2/PIPE00"));
}

TEST_F(UsbBusTest, PipesOutliveTheBus)
{
    auto in = bus->Open("usb:1-4.2/PIPE00");
    ASSERT_TRUE(in);
    // The pipe must itself keep the handle and the claim alive. The backend and the device belong
    // to the fixture and live on.
    bus.reset();
    dev->QueueReply(Bytes(5));
    std::uint8_t buf[64];
    EXPECT_EQ(in->Read(buf, 64, kTimeoutMs), 5);
    in.reset();
    EXPECT_FALSE(dev->claimed);
    EXPECT_EQ(dev->openHandles, 0);
}

TEST(UsbBusThreads, OneThreadsLastCloseNeverMeetsAnothersOpen)
{
    FakeUsbBackend backend;
    auto dev = MakeFakeTavrin(kVid, kPid, 1, {4, 2});
    backend.devices.push_back(dev);
    // No log callback: the fixture's log is a plain vector without a lock, which several threads
    // could not append to at once.
    UsbBus bus(backend, {{kVid, kPid}}, nullptr);
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> failedOpens{0};
    std::atomic<int> failedWrites{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // The lambda takes the test's locals by reference, so the threads have to be joined before
        // the test returns.
        threads.emplace_back(
            [&]
            {
                const std::uint8_t packet[8] = {0x43, 0, 0, 0, 0, 0x55, 0x42, 0x43};
                for (int i = 0; i < kRounds; ++i)
                {
                    // Both pipes go away at the end of a round, so the last close of one thread
                    // can coincide with the Open of another. That Open must still succeed, whether
                    // it joins the old claim or makes a new one.
                    auto in = bus.Open("usb:1-4.2/PIPE00");
                    auto out = bus.Open("usb:1-4.2/PIPE01");
                    if (!in || !out)
                    {
                        ++failedOpens;
                        continue;
                    }
                    if (out->Write(packet, sizeof packet, kTimeoutMs) != 8)
                        ++failedWrites;
                }
            });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failedOpens.load(), 0);
    EXPECT_EQ(failedWrites.load(), 0);
    // 4 threads of 2000 rounds make 8000 writes. A round whose open failed skips its write, so it
    // would show here as well.
    EXPECT_EQ(dev->outTransfers.size(), static_cast<std::size_t>(kThreads * kRounds));
    EXPECT_FALSE(dev->claimed);
    EXPECT_EQ(dev->openHandles, 0);
}
