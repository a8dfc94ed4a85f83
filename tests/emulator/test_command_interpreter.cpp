// SPDX-License-Identifier: GPL-3.0-or-later
#include "emu_test_support.h"
#include "emulator/command_interpreter.h"
#include "emulator/emulator.h"

#include <gtest/gtest.h>

namespace tavrin::emu
{
namespace
{

using test::AddressPacket;
using test::Packet;

// A model and its interpreter, driven message by message as the server does.
struct Device
{
    // The model is declared before the interpreter that works on it, so it is built first and
    // destroyed last. Tests can look into model.State() to see what a command really changed.
    explicit Device(InterpreterOptions options = {}, DeviceState state = {})
        : model(DefaultChips(), std::move(state))
    {
        std::string error;
        interpreter = CCommandInterpreter::Create(model, std::move(options), error);
        // Create reports bad options through an empty result and a text; the text is shown as the
        // reason for the failure.
        EXPECT_TRUE(interpreter.has_value()) << error;
    }

    template <std::size_t N> Response Send(const std::array<std::uint8_t, N>& bytes)
    {
        // Messages sent this way carry the real time. Tests of durations call OnMessage themselves
        // with time points of their own.
        return interpreter->OnMessage(session, bytes, Clock::now());
    }
    Response Send(const std::vector<std::uint8_t>& bytes)
    {
        return interpreter->OnMessage(session, bytes, Clock::now());
    }

    CDeviceModel model;
    std::optional<CCommandInterpreter> interpreter;
    CCommandInterpreter::Session session;
};

TEST(EmulatorInterpreter, EveryOpcodeAnswersWithTheSizeTheHostExpects)
{
    struct Case
    {
        const char* what;
        std::array<std::uint8_t, 8> packet;
        // An empty value means that no reply may come at all, which differs from a reply of zero
        // bytes.
        std::optional<std::size_t> replyBytes;
    };
    const Case cases[] = {
        {"identity", Packet(0x22, 0x55), 64},
        {"rom mode", Packet(0x24, 0x0F, 0), 4},
        {"store counter", Packet(0x25, 1, 2, 3, 4), 4},
        {"fetch counter", Packet(0x26), 4},
        {"status", Packet(0x43), 5},
        {"erase", AddressPacket(0x45, 0x10000, 0), 4},
        {"chip id 0", Packet(0x4C, 0x00), 2},
        {"chip id 1", Packet(0x4C, 0x40), 2},
        {"read flash 128 blocks", AddressPacket(0x52, 0, 128), 8192},
        {"read flash 255 blocks", AddressPacket(0x52, 0, 255), 16320},
        {"read flash 0 blocks", AddressPacket(0x52, 0, 0), std::nullopt},
        {"read save ram 32 blocks", AddressPacket(0x4A, 0x206000, 32), 2048},
        {"unknown opcode", Packet(0x99), std::nullopt},
        {"boot loader without its key", Packet(0x42, 0x00), std::nullopt},
    };
    // Read sizes follow from 64 bytes per block: 128 blocks give 8192 bytes, 255 give 16320 and 32
    // give 2048. A count of 0 gets no reply.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new device for every case keeps a mode, counter or erase set by one case from
        // affecting the next.
        Device d;
        const Response r = d.Send(c.packet);
        // This check is fatal because the size below is read through the optional, which must hold
        // a reply.
        ASSERT_EQ(r.reply.has_value(), c.replyBytes.has_value());
        if (c.replyBytes)
        {
            EXPECT_EQ(r.reply->size(), *c.replyBytes);
        }
        EXPECT_FALSE(r.detach);
    }
}

TEST(EmulatorInterpreter, NotAPacketIsIgnored)
{
    Device d;
    // Each message spoils a valid status command in one way: nothing at all, the last byte
    // missing, a wrong last byte, and one byte too many.
    for (const std::vector<std::uint8_t>& m :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x43, 0, 0, 0, 0, 0x55, 0x42},
          std::vector<std::uint8_t>{0x43, 0, 0, 0, 0, 0x55, 0x42, 0x44},
          std::vector<std::uint8_t>{0x43, 0, 0, 0, 0, 0x55, 0x42, 0x43, 0}})
    {
        EXPECT_FALSE(d.Send(m).reply.has_value()) << m.size();
    }
    // Ignored messages must not be counted as commands either.
    EXPECT_EQ(d.interpreter->CommandCount(), 0u);
}

TEST(EmulatorInterpreter, IdentityRecordCarriesTheConfiguredValues)
{
    InterpreterOptions o;
    o.identity.usbFirmwareVersion = {0x01, 0x02, 0x0A, 'a'};
    o.identity.romCapacityMbit = 32;
    o.identity.sramCapacityKbit = 256;
    o.identity.romModes = 0x03;
    o.identity.sramModes = 0x08;
    o.identity.usbChipName = "USB 100%";
    o.identity.fpgaChipName = "F";
    o.identity.memoryChipName = "";
    Device d(o);
    // The reply is held by value, since the Response it comes from is a temporary that ends with
    // this statement.
    const auto reply = *d.Send(Packet(0x22, 0x55)).reply;
    EXPECT_EQ(std::vector<std::uint8_t>(reply.begin(), reply.begin() + 4),
              (std::vector<std::uint8_t>{0x01, 0x02, 0x0A, 'a'}));
    EXPECT_EQ(reply[12], 0x03);
    EXPECT_EQ(reply[13], 0x08);
    EXPECT_EQ(reply[14], 32);
    // The save RAM size takes two bytes, low byte first: 256 is 0x0100, stored as 00 01.
    EXPECT_EQ(reply[15], 0x00);
    EXPECT_EQ(reply[16], 0x01);
    // The names start at byte 17, each ended by a zero: 8 + 1 for the USB chip, 1 + 1 for the FPGA
    // and 0 + 1 for the empty memory name make 12 bytes.
    const std::string names(reply.begin() + 17, reply.begin() + 17 + 12);
    // The explicit length is needed because the text contains zeros; without it the string would
    // stop after "USB 100%".
    EXPECT_EQ(names, std::string("USB 100%\0F\0\0", 12));
}

TEST(EmulatorInterpreter, IdentityNamesThatDoNotFitAreRefused)
{
    Identity id;
    id.usbChipName = std::string(20, 'u');
    id.fpgaChipName = std::string(20, 'f');
    id.memoryChipName = std::string(4, 'm'); // 17 + 21 + 21 + 5 = 64: just fits
    std::string error;
    EXPECT_TRUE(BuildIdentityRecord(id, error).has_value());
    // One more character makes 65 bytes, one over the 64 of the identity reply. The record is
    // refused, not shortened.
    id.memoryChipName += 'm';
    EXPECT_FALSE(BuildIdentityRecord(id, error).has_value());
    EXPECT_NE(error.find("names"), std::string::npos);
}

TEST(EmulatorInterpreter, WriteTakesTheNextMessageAsItsData)
{
    Device d;
    // The write command gets no reply; the interpreter now takes the next message as the 64 bytes
    // of its one block.
    EXPECT_FALSE(d.Send(AddressPacket(0x57, 0x400100, 1)).reply.has_value());
    // The data phase may look like a packet; it is data all the same.
    std::vector<std::uint8_t> data(64, 0x11);
    const auto status = Packet(0x43);
    std::copy(status.begin(), status.end(), data.begin());
    EXPECT_FALSE(d.Send(data).reply.has_value());
    const auto back = *d.Send(AddressPacket(0x52, 0x400100, 1)).reply;
    EXPECT_EQ(back, data);
    // The write and the read back count as commands. The data message does not, even though it
    // begins with a complete status packet.
    EXPECT_EQ(d.interpreter->CommandCount(), 2u);
}

TEST(EmulatorInterpreter, CounterAndModeByte)
{
    Device d;
    // Joins four bytes, lowest first, so 78 56 34 12 reads as 0x12345678. The top byte is widened
    // to unsigned before the shift, as 0xFF shifted by 24 does not fit in a signed int.
    auto word = [](const std::vector<std::uint8_t>& r)
    { return r[0] | (r[1] << 8) | (r[2] << 16) | (static_cast<std::uint32_t>(r[3]) << 24); };
    EXPECT_EQ(word(*d.Send(Packet(0x26, 9, 9, 9, 9)).reply), 0xFFFFFFFFu)
        << "a counter never written reads all ones, whatever the fetch carries";
    // The store command answers with the new value, and the fetch after it proves that the value
    // was kept.
    EXPECT_EQ(word(*d.Send(Packet(0x25, 0x78, 0x56, 0x34, 0x12)).reply), 0x12345678u);
    EXPECT_EQ(word(*d.Send(Packet(0x26)).reply), 0x12345678u);

    // The last argument chooses between query (0) and apply (1). A query ignores the mode byte it
    // carries: it sends 0x0F here and gets 0x00, and later sends 0x00 and gets 0x0F.
    EXPECT_EQ(d.Send(Packet(0x24, 0x0F, 0)).reply->at(0), 0x00) << "query leaves the mode";
    EXPECT_EQ(d.Send(Packet(0x24, 0x0F, 1)).reply->at(0), 0x0F) << "apply sets it";
    EXPECT_EQ(d.Send(Packet(0x24, 0x00, 0)).reply->at(0), 0x0F);
    EXPECT_EQ(d.model.State().romMode, 0x0F);
}

TEST(EmulatorInterpreter, EraseIsBusyForTheDeviceTimeWithDeviceTiming)
{
    InterpreterOptions o;
    o.timing = Timing::Device;
    Device d(o);
    // Time is handed in as an argument, so the test jumps across the erase without sleeping.
    const auto t0 = Clock::now();
    d.interpreter->OnMessage(d.session, AddressPacket(0x45, 0x10000, 0), t0);
    // Byte 4 of the status reply tells whether the device is ready: 0 at 799 ms, while the erase
    // is running, and 1 at exactly 800 ms.
    EXPECT_EQ(d.interpreter->OnMessage(d.session, Packet(0x43), t0 + std::chrono::milliseconds(799))
                  .reply->at(4),
              0);
    EXPECT_EQ(d.interpreter->OnMessage(d.session, Packet(0x43), t0 + std::chrono::milliseconds(800))
                  .reply->at(4),
              1);
    // Small sectors are quicker.
    const auto t1 = t0 + std::chrono::seconds(1);
    // The second erase begins a full second after the first, which was over at 800 ms, so the two
    // do not overlap.
    d.interpreter->OnMessage(d.session, AddressPacket(0x45, 0x2000, 0), t1);
    EXPECT_EQ(d.interpreter->OnMessage(d.session, Packet(0x43), t1 + std::chrono::milliseconds(300))
                  .reply->at(4),
              1);
    // 8 KiB of data at about 1 MB/s plus a frame.
    const Response r = d.interpreter->OnMessage(d.session, AddressPacket(0x52, 0, 128), t1);
    // 8192 bytes at 1 MB/s take about 8.2 ms, and a USB frame of 1 ms brings the total to about
    // 9.2 ms, inside these limits.
    EXPECT_GT(r.busyTime, std::chrono::milliseconds(9));
    EXPECT_LT(r.busyTime, std::chrono::milliseconds(10));
}

TEST(EmulatorInterpreter, ConfiguredEraseTimeHoldsForAnyTiming)
{
    InterpreterOptions o;
    // The timing is left at its default here; the configured time alone sets the boundary between
    // 239 and 240 ms.
    o.eraseTime = std::chrono::milliseconds(240);
    Device d(o);
    const auto t0 = Clock::now();
    d.interpreter->OnMessage(d.session, AddressPacket(0x45, 0, 0), t0);
    // Each call sends a new status command as if at that offset from the erase, so the offsets
    // should be given in rising order.
    auto status = [&](std::chrono::milliseconds at)
    { return d.interpreter->OnMessage(d.session, Packet(0x43), t0 + at).reply->at(4); };
    EXPECT_EQ(status(std::chrono::milliseconds(239)), 0);
    EXPECT_EQ(status(std::chrono::milliseconds(240)), 1);
}

// Every block builds its own options and device, so no fault meets another.
TEST(EmulatorInterpreter, FaultsOnDemand)
{
    {
        InterpreterOptions o;
        o.faults.noReplyOpcode = 0x22;
        Device d(o);
        EXPECT_FALSE(d.Send(Packet(0x22, 0x55)).reply.has_value());
        EXPECT_TRUE(d.Send(Packet(0x43)).reply.has_value()) << "only that opcode";
    }
    {
        InterpreterOptions o;
        o.faults.shortReplyOpcode = 0x4C;
        Device d(o);
        // The full chip id reply has 2 bytes; the fault takes one away, while the identity reply
        // of another opcode keeps its 64.
        EXPECT_EQ(d.Send(Packet(0x4C, 0)).reply->size(), 1u);
        EXPECT_EQ(d.Send(Packet(0x22, 0x55)).reply->size(), 64u);
    }
    for (const Timing timing : {Timing::Instant, Timing::Device})
    {
        SCOPED_TRACE(timing == Timing::Instant ? "instant" : "device");
        InterpreterOptions o;
        o.timing = timing;
        o.faults.lateReply = LateReply{0x52, std::chrono::milliseconds(300)};
        Device d(o);
        const Response late = d.Send(AddressPacket(0x52, 0, 1));
        ASSERT_TRUE(late.reply.has_value());
        EXPECT_EQ(late.reply->size(), 64u) << "late, but whole";
        EXPECT_GE(late.busyTime, std::chrono::milliseconds(300));
        // With device timing, one block adds about 0.06 ms of data and a 1 ms frame to the 300 ms,
        // roughly 301.1 ms in all. The limit would catch a delay applied twice.
        EXPECT_LT(late.busyTime, std::chrono::milliseconds(302)) << "the delay on top of the link";
        EXPECT_LT(d.Send(Packet(0x43)).busyTime, std::chrono::milliseconds(2)) << "that opcode";
    }
    {
        InterpreterOptions o;
        o.faults.flipReadAddress = 0x1001;
        Device d(o);
        // The read starts at 0x1000, so the chosen address 0x1001 is the second byte of the reply.
        // Its lowest bit is flipped, from 0xFF to 0xFE.
        const auto r = *d.Send(AddressPacket(0x52, 0x1000, 1)).reply;
        EXPECT_EQ(r[0], 0xFF);
        EXPECT_EQ(r[1], 0xFE);
        EXPECT_EQ(d.model.State().flash[0x1001], 0xFF) << "the stored byte is intact";
    }
    {
        InterpreterOptions o;
        o.faults.eraseNeverCompletes = true;
        Device d(o);
        d.Send(AddressPacket(0x45, 0, 0));
        EXPECT_EQ(d.Send(Packet(0x43)).reply->at(4), 0);
    }
    {
        InterpreterOptions o;
        o.faults.detachAfterCommands = 2;
        Device d(o);
        // The first command must pass normally; the detach comes together with the second one.
        EXPECT_FALSE(d.Send(Packet(0x43)).detach);
        const Response second = d.Send(Packet(0x43));
        EXPECT_TRUE(second.detach);
        EXPECT_TRUE(second.reply.has_value()) << "the second command is still answered";
    }
    {
        InterpreterOptions o;
        o.faults.detachInDataPhase = true;
        Device d(o);
        EXPECT_FALSE(d.Send(AddressPacket(0x52, 0, 0)).detach) << "no data phase with n = 0";
        const Response r = d.Send(AddressPacket(0x52, 0, 1));
        EXPECT_TRUE(r.detach);
        // When the device detaches in the data phase, the reply is withheld entirely, not cut
        // short.
        EXPECT_FALSE(r.reply.has_value());
    }
}

TEST(EmulatorInterpreter, BootLoaderDetachesWithoutAReply)
{
    Device d;
    // The second 0x42 is the key. In the table of opcodes above, the same command with 0x00
    // neither answers nor detaches.
    const Response r = d.Send(Packet(0x42, 0x42));
    EXPECT_TRUE(r.detach);
    EXPECT_FALSE(r.reply.has_value());
}

TEST(EmulatorInterpreter, SaveRamOutsideTheWindows)
{
    {
        Device d; // ignore: answered, 0xFF, writes dropped
        d.Send(AddressPacket(0x55, 0x208000, 1));
        // The write still takes this message as its data although nothing will be stored;
        // otherwise the following read would not be seen as a command.
        d.Send(std::vector<std::uint8_t>(64, 0x12));
        const auto r = d.Send(AddressPacket(0x4A, 0x208000, 1));
        ASSERT_TRUE(r.reply.has_value());
        EXPECT_EQ(*r.reply, std::vector<std::uint8_t>(64, 0xFF));
        // The whole save RAM is searched, so a write that wrapped round to another address would
        // be found too.
        EXPECT_EQ(std::count(d.model.State().sram.begin(), d.model.State().sram.end(), 0x12), 0);
    }
    {
        InterpreterOptions o;
        o.sramOutside = SramOutside::Fault;
        Device d(o);
        // Two blocks from 0x207FC0 cover 128 bytes, but the window ends at 0x207FFF, so only the
        // first 64 fit.
        EXPECT_FALSE(d.Send(AddressPacket(0x4A, 0x207FC0, 2)).reply.has_value())
            << "a read running out of its window is not served";
        d.Send(AddressPacket(0x55, 0x207FC0, 2));
        d.Send(std::vector<std::uint8_t>(128, 0x12));
        // The write is dropped as a whole: even the first block, which lies inside the window, is
        // not stored.
        EXPECT_EQ(std::count(d.model.State().sram.begin(), d.model.State().sram.end(), 0x12), 0)
            << "nor is such a write";
        // From 0x207F80 the same two blocks end exactly at 0x207FFF, so a read up to the last byte
        // of the window is served.
        EXPECT_TRUE(d.Send(AddressPacket(0x4A, 0x207F80, 2)).reply.has_value());
    }
}

} // namespace
} // namespace tavrin::emu
