// SPDX-License-Identifier: GPL-3.0-or-later
#include "link_fixture.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <numeric>

namespace tavrin::device
{
namespace
{

using testing::Bytes;
using testing::Packet;

// Drives CDeviceLink against a scripted peer and checks both directions: the bytes each command
// puts on the bus, and what the link makes of good, short, long and missing answers. A test first
// gives the peer a script, with one entry per message it will receive, or a handler that computes
// the answers; then it runs commands and compares the peer's record of received messages. That
// record grows until it is cleared, so tests that run several rounds clear it or subtract an
// earlier count. Tests that need their own connection close the fixture's link first.
Bytes Filled(std::size_t size, std::uint8_t first)
{
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// The exact messages every command writes: packet layout, address byte order, value byte
// order, and the data block that follows a write packet.
TEST_F(LinkTest, EveryCommandSendsItsExactBytes)
{
    // Two blocks of 64 bytes with the values 1 to 128, so a lost, repeated or swapped block shows
    // up in the comparison.
    const Bytes data = Filled(2 * kBlockSize, 1);
    // Holds the largest read in the table, 32 blocks. The lambdas capture it and data by
    // reference, so both must outlive the cases.
    std::uint8_t buffer[kBlockSize * 32];
    struct Case
    {
        const char* name;
        std::function<void(CDeviceLink&)> run;
        // All replies to the command's first message. It is empty for the flash and Save RAM
        // writes, which are given no answer.
        std::vector<Bytes> answers;
        std::vector<Bytes> expected;
    };
    const std::vector<Case> cases = {
        {"chip id, second chip",
         [](CDeviceLink& l) { l.GetChipId(0x40); },
         {{0x5F, 0x20}},
         {Packet({0x4C, 0x40})}},
        {"status",
         [](CDeviceLink& l)
         {
             std::uint8_t s;
             l.GetStatus(s);
         },
         {{0, 0, 0, 0, 1}},
         {Packet({0x43})}},
        {"erase: 24-bit address, high byte first, upper bits dropped",
         [](CDeviceLink& l) { l.EraseSector(0x7F216000, false); },
         {{0}},
         {Packet({0x45, 0x21, 0x60, 0x00, 0})}},
        {"write flash: packet, then the blocks in one message",
         [&](CDeviceLink& l) { l.WriteFlash(0x123456, data.data(), 2); },
         {},
         {Packet({0x57, 0x12, 0x34, 0x56, 2}), data}},
        {"write Save RAM",
         [&](CDeviceLink& l) { l.WriteSaveRam(0x216000, data.data(), 1); },
         {},
         {Packet({0x55, 0x21, 0x60, 0x00, 1}), Bytes(data.begin(), data.begin() + 64)}},
        {"read flash",
         [&](CDeviceLink& l) { l.ReadFlash(0x400000, buffer, 1); },
         {Bytes(kBlockSize)},
         {Packet({0x52, 0x40, 0x00, 0x00, 1})}},
        {"read Save RAM",
         [&](CDeviceLink& l) { l.ReadSaveRam(0x236000, buffer, 32); },
         {Bytes(32 * kBlockSize)},
         {Packet({0x4A, 0x23, 0x60, 0x00, 32})}},
        {"ROM mode",
         [](CDeviceLink& l) { l.SetRomMode(0x0F, 1); },
         {{0x0F, 0, 0, 0}},
         {Packet({0x24, 0x0F, 0x01})}},
        {"store counter: value low byte first",
         [](CDeviceLink& l)
         {
             std::uint32_t v = 0x11223344;
             l.AccessEraseCounter(v, 0x25);
         },
         {{0, 0, 0, 0}},
         {Packet({0x25, 0x44, 0x33, 0x22, 0x11})}},
        {"fetch counter carries the caller's value",
         [](CDeviceLink& l)
         {
             std::uint32_t v = 0xAABBCCDD;
             l.AccessEraseCounter(v, 0x26);
         },
         {{5, 0, 0, 0}},
         {Packet({0x26, 0xDD, 0xCC, 0xBB, 0xAA})}},
        {"block count 0 moves no data",
         [&](CDeviceLink& l)
         {
             // The read succeeds although the script holds no reply, so with 0 blocks it does not
             // wait for data; the write likewise sends its packet without a second message.
             EXPECT_TRUE(l.WriteFlash(0x10, data.data(), 0));
             EXPECT_TRUE(l.ReadFlash(0x20, buffer, 0));
         },
         {},
         {Packet({0x57, 0, 0, 0x10, 0}), Packet({0x52, 0, 0, 0x20, 0})}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_peer->ClearReceived();
        m_peer->Script({c.answers});
        c.run(m_link);
        // A write gets no answer that would show the peer has already taken the message, so wait
        // for the full count before comparing.
        ASSERT_TRUE(m_peer->WaitForReceived(c.expected.size()));
        EXPECT_EQ(Received(), c.expected);
    }
}

// EnterBootLoader works on a bare pipe pair instead of a CDeviceLink, so the fixture's link is
// closed for the test and opened again at the end.
TEST_F(LinkTest, EnterBootLoaderWritesThePacketAndReadsNothing)
{
    m_link.Close();
    const std::unique_ptr<PipePair> pair = OpenPipePair();
    ASSERT_NE(pair, nullptr);
    EXPECT_TRUE(EnterBootLoader(*pair));
    // The pipes close right after the write; the packet must still reach the peer.
    ClosePipePair(*pair);
    ASSERT_TRUE(m_peer->WaitForReceived(1));
    EXPECT_EQ(Received(), std::vector<Bytes>{Packet({0x42, 0x42})});
    ASSERT_TRUE(m_link.Open(false));
}

TEST_F(LinkTest, ExactReplyLengths)
{
    // The id comes low byte first, so 5E 20 gives 0x205E. A reply of 1 or 3 bytes gives 0, even
    // when its first two bytes would form a good id.
    const std::pair<Bytes, std::uint16_t> chipCases[] = {
        {{0x5E}, 0}, {{0x5E, 0x20}, 0x205E}, {{0x5E, 0x20, 0x00}, 0}};
    for (const auto& [reply, expected] : chipCases)
    {
        m_peer->Script({{reply}});
        EXPECT_EQ(m_link.GetChipId(0), expected) << reply.size() << " bytes";
    }
    // The status is the last byte of a reply that must be exactly five bytes long; one byte less
    // or more is a failure.
    const std::pair<Bytes, bool> statusCases[] = {
        {{0, 0, 0, 1}, false}, {{0, 0, 0, 0, 7}, true}, {{0, 0, 0, 0, 7, 0}, false}};
    for (const auto& [reply, ok] : statusCases)
    {
        m_peer->Script({{reply}});
        std::uint8_t status = 0;
        EXPECT_EQ(m_link.GetStatus(status), ok) << reply.size() << " bytes";
        if (ok)
        {
            EXPECT_EQ(status, 7);
        }
    }
}

// Chip 0, chip 1, the counter fetch and the identity reply, in this order.
std::vector<std::vector<Bytes>> QueryScript(Bytes chip0, Bytes chip1, Bytes counter, Bytes identity)
{
    // Each outer entry answers one command, and the inner list holds the messages sent back for
    // it, here one each.
    return {{chip0}, {chip1}, {counter}, {identity}};
}

Bytes IdentityReply()
{
    Bytes reply(kIdentityReplySize, 0);
    const std::uint8_t head[] = {0x01, 0x02, 0x0A, 0x61, 0x10, 0x20, 0xFF, 'b', 0x01,
                                 0x00, 0x03, 0x05, 0x03, 0x0C, 0x40, 0x00, 0x01};
    std::memcpy(reply.data(), head, sizeof head);
    // sizeof counts the closing terminator too, so the third name also ends in a 0. The names take
    // 10 + 10 + 6 = 26 bytes from offset 17 and end at byte 43 of 64.
    const char names[] = "AT90USB%s\0XC3S%n400\0M29DW";
    std::memcpy(reply.data() + 17, names, sizeof names);
    return reply;
}

TEST_F(LinkTest, QueryDeviceInfoDecodesEveryField)
{
    m_peer->Script(QueryScript({0x5E, 0x20}, {0x5F, 0x20}, {0x2A, 0x01, 0, 0x80}, IdentityReply()));
    DeviceInfoRecord info;
    ASSERT_TRUE(m_link.QueryDeviceInfo(info));
    EXPECT_EQ(Received(), (std::vector<Bytes>{Packet({0x4C, 0x00}), Packet({0x4C, 0x40}),
                                              Packet({0x26}), Packet({0x22, 0x55})}));
    EXPECT_EQ(info.chipId0, 0x205E);
    EXPECT_EQ(info.chipId1, 0x205F);
    // The counter bytes 2A 01 00 80 come low byte first and give 0x8000012A.
    EXPECT_EQ(info.eraseCounter, 0x8000012Au);
    EXPECT_EQ(TextOf(info.usbFirmwareVersion), "01.02.0A.a");
    EXPECT_EQ(TextOf(info.bootLoaderVersion), "10.20.FF.b");
    // The fourth byte of the core version is shown as V and two hex digits, while in the two
    // versions above it is copied as a character: 0x61 gives "a".
    EXPECT_EQ(TextOf(info.fpgaCoreVersion), "01.00.03.V05");
    EXPECT_EQ(info.romModes, 0x03);
    EXPECT_EQ(info.sramModes, 0x0C);
    EXPECT_EQ(info.romCapacityMbit, 0x40);
    // The last two head bytes, 00 01, form a 16-bit number with the low byte first: 0x0100 = 256.
    EXPECT_EQ(info.sramCapacityKbit, 256);
    EXPECT_EQ(TextOf(info.usbChipName), "AT90USB%s"); // stored as plain text
    EXPECT_EQ(TextOf(info.fpgaChipName), "XC3S%n400");
    EXPECT_EQ(TextOf(info.memoryChipName), "M29DW");
}

TEST_F(LinkTest, QueryDeviceInfoFailures)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<Bytes>> script;
        bool ok;
    };
    Bytes shortIdentity = IdentityReply();
    shortIdentity.pop_back();
    // The second chip may be absent: its one-byte reply gives id 0 and the query still succeeds. A
    // first chip id of 0, an identity reply one byte short or a missing counter answer fails the
    // whole query.
    const Case cases[] = {
        {"only the second chip missing",
         QueryScript({0x5E, 0x20}, {0x00}, {0, 0, 0, 0}, IdentityReply()), true},
        {"first chip gives 0", QueryScript({0x5E}, {0x5F, 0x20}, {0, 0, 0, 0}, IdentityReply()),
         false},
        {"63-byte identity", QueryScript({0x5E, 0x20}, {0x5F, 0x20}, {0, 0, 0, 0}, shortIdentity),
         false},
        {"counter fetch unanswered", {{{0x5E, 0x20}}, {{0x5F, 0x20}}}, false},
    };
    for (const Case& c : cases)
    {
        m_peer->Script(c.script);
        DeviceInfoRecord info;
        EXPECT_EQ(m_link.QueryDeviceInfo(info), c.ok) << c.name;
        EXPECT_EQ(m_link.GetSaveRamCapacity(), 0) << c.name; // the script is used up
    }
    // GetSaveRamCapacity runs through the same four answers and gives 0 when they fail. A missing
    // second chip does not stop it from reporting the size.
    m_peer->Script(QueryScript({0x5E, 0x20}, {0}, {0, 0, 0, 0}, IdentityReply()));
    EXPECT_EQ(m_link.GetSaveRamCapacity(), 256);
}

TEST_F(LinkTest, CounterNeverWrittenIsRepairedOnce)
{
    const Bytes ones{0xFF, 0xFF, 0xFF, 0xFF};
    // The first fetch returns all ones, the mark of a counter never written. The link then stores
    // 0 and fetches again, so one call uses three script entries and the caller gets 0.
    m_peer->Script({{ones}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}}});
    std::uint32_t value = 0x12345678;
    ASSERT_TRUE(m_link.AccessEraseCounter(value, 0x26));
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(Received(), (std::vector<Bytes>{Packet({0x26, 0x78, 0x56, 0x34, 0x12}),
                                              Packet({0x25}), Packet({0x26})}));

    // Still all ones after the repair: the fetch fails instead of repeating.
    m_peer->ClearReceived();
    m_peer->Script({{ones}, {{0, 0, 0, 0}}, {ones}});
    EXPECT_FALSE(m_link.AccessEraseCounter(value, 0x26));
    // One store and two fetches prove that the repair is tried a single time; a loop would send
    // more packets.
    EXPECT_EQ(m_peer->CountPackets(0x25), 1u);
    EXPECT_EQ(m_peer->CountPackets(0x26), 2u);
}

TEST_F(LinkTest, CounterWithOtherOpcodeSendsNothing)
{
    // The two opcodes tried here lie just outside the accepted pair 0x25 and 0x26, and 0x24 is the
    // ROM mode command, which must not go out by way of the counter call.
    std::uint32_t value = 1;
    EXPECT_FALSE(m_link.AccessEraseCounter(value, 0x24));
    EXPECT_FALSE(m_link.AccessEraseCounter(value, 0x27));
    // The status command serves as a marker: had a refused call sent anything, that packet would
    // stand before 0x43 in the record.
    m_peer->Script({{{0, 0, 0, 0, 1}}});
    std::uint8_t status;
    ASSERT_TRUE(m_link.GetStatus(status));
    EXPECT_EQ(Received(), std::vector<Bytes>{Packet({0x43})}); // the status packet came first
}

// Answers the erase packet, then gives status 1 from poll number readyPoll (0: never).
testing::ScriptedPeer::Handler EraseDevice(int readyPoll)
{
    // The count lives in shared memory because the handler outlives this function and may be
    // copied; all copies then count the same polls.
    auto polls = std::make_shared<int>(0);
    return [polls, readyPoll](const Bytes& m) -> std::vector<Bytes>
    {
        if (m[0] == kOpEraseSector)
            return {{0xAA}};
        ++*polls;
        const std::uint8_t status = readyPoll != 0 && *polls >= readyPoll ? 1 : 0;
        return {{0, 0, 0, 0, status}};
    };
}

TEST_F(LinkTest, EraseWithoutWaitTakesAnyAcknowledgement)
{
    // This device never reports the erase as done, so success here can only come from the
    // acknowledgement, whose value 0xAA has no meaning to the link.
    m_peer->SetHandler(EraseDevice(0));
    EXPECT_TRUE(m_link.EraseSector(0x10000, false));
    EXPECT_EQ(m_peer->CountPackets(kOpGetStatus), 0u);
}

TEST_F(LinkTest, EraseWaitSucceedsOnTheThirdPoll)
{
    // Polls 1 and 2 answer 0 and poll 3 answers 1. Polling must stop there, so the count below is
    // exactly 3.
    m_peer->SetHandler(EraseDevice(3));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_link.EraseSector(0x10000, true));
    // Three pauses of the real poll interval came before the answer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * LinkOptions{}.erasePoll);
    EXPECT_EQ(m_peer->CountPackets(kOpGetStatus), 3u);
}

// A device whose erase is done `after` the erase command, whatever the polls.
testing::ScriptedPeer::Handler EraseTaking(std::chrono::milliseconds after)
{
    // Shared between copies of the handler and set when the erase packet arrives, so the erase
    // time runs from the command and not from the creation of the handler.
    auto started = std::make_shared<std::chrono::steady_clock::time_point>();
    return [started, after](const Bytes& m) -> std::vector<Bytes>
    {
        if (m[0] == kOpEraseSector)
        {
            *started = std::chrono::steady_clock::now();
            return {{0xAA}};
        }
        const bool done = std::chrono::steady_clock::now() - *started >= after;
        return {{0, 0, 0, 0, static_cast<std::uint8_t>(done ? 1 : 0)}};
    };
}

// The wait lasts up to its time limit whatever the pause: a short pause only asks more often.
TEST_F(LinkTest, EraseWaitIsBoundedByTimeNotByPolls)
{
    using std::chrono::milliseconds;
    // Each case below acquires its own session for the same device, so the fixture's link has to
    // let go of it first.
    m_link.Close();
    const struct
    {
        milliseconds pause;
        milliseconds limit;
        milliseconds eraseTakes;
        bool done;
    } cases[] = {
        // 100 polls of 5 ms would have given up after half a second.
        {milliseconds(5), kEraseWaitLimit, milliseconds(700), true},
        {milliseconds(1), milliseconds(150), milliseconds(60000), false},
    };
    for (const auto& c : cases)
    {
        DeviceTarget target = DefaultTarget();
        target.options.erasePoll = c.pause;
        target.options.eraseWaitLimit = c.limit;
        // Declared before the link that is built on it, so the link is destroyed first at the end
        // of each round.
        DeviceSession session;
        ASSERT_TRUE(session.Acquire(target));
        CDeviceLink link(session);
        ASSERT_TRUE(link.Open(false));
        m_peer->SetHandler(EraseTaking(c.eraseTakes));
        // The peer's record is not cleared between the rounds, so only the difference belongs to
        // this case.
        const std::size_t pollsBefore = m_peer->CountPackets(kOpGetStatus);
        const auto start = std::chrono::steady_clock::now();
        const DeviceResult result = link.TryEraseSector(0x10000, true);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.Ok(), c.done) << result.Text();
        if (c.done)
        {
            EXPECT_GE(waited, c.eraseTakes);
        }
        else
        {
            EXPECT_GE(waited, c.limit);
            EXPECT_EQ(result.Text(), "no answer within 150 ms");
        }
        // The pauses would allow up to about 140 and 150 polls; asking for more than 10 leaves
        // room for a slow machine and still shows that the link kept polling.
        EXPECT_GT(m_peer->CountPackets(kOpGetStatus) - pollsBefore, 10u);
    }
}

TEST_F(LinkTest, EraseWaitEndsAtABadStatusReply)
{
    // A status reply of the wrong length ends the wait at once.
    m_peer->Script({{{0}}, {{0, 0, 0, 0, 0}}, {{0, 0}}});
    EXPECT_EQ(m_link.TryEraseSector(0x10000, true).Text(), "short answer: 2 of 5 bytes");
    EXPECT_EQ(m_peer->CountPackets(kOpGetStatus), 2u);
}

TEST_F(LinkTest, DataReadsFillTheCallersBuffer)
{
    const Bytes block = Filled(kBlockSize * 2, 3);
    m_peer->Script({{block}});
    std::uint8_t buffer[kBlockSize * 2];
    ASSERT_TRUE(m_link.ReadFlash(0, buffer, 2));
    EXPECT_EQ(Bytes(buffer, buffer + sizeof buffer), block);

    // A short read is a failed read: the rest of the buffer would be stale data.
    std::memset(buffer, 0xEE, sizeof buffer);
    // One reply has 3 of 128 bytes, the other 127, so a read missing a single byte fails as well.
    m_peer->Script({{{1, 2, 3}}, {Filled(kBlockSize * 2 - 1, 4)}});
    EXPECT_FALSE(m_link.ReadSaveRam(0x206000, buffer, 2));
    EXPECT_FALSE(m_link.ReadFlash(0, buffer, 2));

    EXPECT_FALSE(m_link.ReadFlash(0, nullptr, 1));
    EXPECT_FALSE(m_link.WriteFlash(0, nullptr, 1));
    EXPECT_FALSE(m_link.ReadSaveRam(0, nullptr, 1));
    EXPECT_FALSE(m_link.WriteSaveRam(0, nullptr, 1));
    // The three are the good read and the two short ones, since the record was not cleared in this
    // test.
    EXPECT_EQ(m_peer->Received().size(), 3u); // null buffers sent nothing
}

TEST_F(LinkTest, RomModeWordAndItsFailure)
{
    // The reply word is read low byte first into a value preset to all ones: 01 02 03 fills the
    // lower three bytes and leaves FF on top. With no reply at all the preset comes back whole.
    const std::pair<Bytes, std::uint32_t> cases[] = {
        {{0x0F, 0, 0, 0}, 0x0000000Fu},
        {{0x01, 0x02, 0x03}, 0xFF030201u}, // bytes that did not come stay preset
    };
    for (const auto& [reply, expected] : cases)
    {
        m_peer->Script({{reply}});
        EXPECT_EQ(m_link.SetRomMode(0x0F, 0), expected);
    }
    m_peer->Script({});
    EXPECT_EQ(m_link.SetRomMode(0, 0), 0xFFFFFFFFu); // no answer within the time-out
}

TEST_F(LinkTest, SilentDeviceFailsTheReadAfterTheTimeOut)
{
    m_peer->Script({});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_link.GetChipId(0), 0);
    // The 300 ms must match kTestReadTimeoutMs in the fixture; change both together.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    std::uint8_t status;
    EXPECT_FALSE(m_link.GetStatus(status));
    EXPECT_TRUE(m_link.IsOpen()); // a failed command leaves the link open
}

// Uses no fixture, so there is neither a peer nor a device directory behind the link. Each command
// must return its own failure value: 0 for the chip id and the capacity, all ones for the ROM mode
// and false for the rest.
TEST(ClosedLink, EveryCommandFailsWithoutIo)
{
    CDeviceLink link;
    std::uint8_t buffer[kBlockSize] = {};
    std::uint32_t value = 0;
    std::uint8_t status = 0;
    DeviceInfoRecord info;
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.GetChipId(0), 0);
    EXPECT_FALSE(link.QueryDeviceInfo(info));
    EXPECT_FALSE(link.AccessEraseCounter(value, 0x26));
    EXPECT_FALSE(link.AccessEraseCounter(value, 0x25));
    EXPECT_FALSE(link.EraseSector(0, true));
    EXPECT_FALSE(link.GetStatus(status));
    EXPECT_FALSE(link.WriteFlash(0, buffer, 1));
    EXPECT_FALSE(link.ReadFlash(0, buffer, 1));
    EXPECT_FALSE(link.WriteSaveRam(0, buffer, 1));
    EXPECT_FALSE(link.ReadSaveRam(0, buffer, 1));
    EXPECT_EQ(link.SetRomMode(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(link.GetSaveRamCapacity(), 0);
}

} // namespace
} // namespace tavrin::device
