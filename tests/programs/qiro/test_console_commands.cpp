// SPDX-License-Identifier: GPL-3.0-or-later
// The console's buttons against a scripted device on a real socket bus.
#include "console_commands.h"
#include "console_fakes.h"
#include "console_text.h"
#include "device/flash_chips.h"
#include "settings/settings.h"
#include "support/file_bytes.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

namespace tavrin::qiro
{
namespace
{

using tavrin::testing::Bytes;
using tavrin::testing::Packet;
using tavrin::testing::ScopedSetting;
using tavrin::testing::ScriptedPeer;
using tavrin::testing::TempDir;
using namespace tavrin::qiro::testing;

// Presses the console's buttons in code and checks both ends: the messages that reach a scripted
// peer on a bus folder, and the texts the recording fakes collect. The fixture points the device
// setting at a temporary folder, and Attach puts the peer there; a test that leaves Attach out
// runs with no device. Buttons that wait for a reply can be checked at once through SentPackets,
// while those that only write need ReceivedAtLeast, since the peer works on its own thread.
Bytes Sequence(std::size_t size, std::uint8_t first = 0)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

std::uint32_t PacketAddress(const Bytes& packet)
{
    // Byte 0 is the command and bytes 1 to 3 the address, high byte first: 57 12 34 56 gives
    // 0x123456. Only meaningful for commands that carry an address.
    return (std::uint32_t{packet[1]} << 16) | (std::uint32_t{packet[2]} << 8) | packet[3];
}

// Member order matters: m_root comes first because the settings and file paths are built from it,
// and m_console comes last because it is given the fakes and the paths. Destruction runs the other
// way, so the folder outlives the peer and the console.
class ConsoleTest : public ::testing::Test
{
protected:
    ConsoleTest()
        : m_device(settings::kDeviceDir, (m_root.Path() / "bus").string()),
          // Short, so the tests of a silent device stay quick.
          m_timeout(settings::kReadTimeoutMs, "300")
    {
        std::filesystem::create_directory(m_root.Path() / "bus", m_root.Path());
        std::filesystem::permissions(m_root.Path() / "bus", std::filesystem::perms::owner_all);
        // One millisecond between polls and at most three polls, so a sector that never gets ready
        // costs little time.
        m_console.SetErasePolling({std::chrono::milliseconds(1), 3});
    }

    // Must run before SentPackets or ReceivedAtLeast, which both use m_peer without a null check.
    void Attach() { m_peer = std::make_unique<ScriptedPeer>(m_root.Path() / "bus"); }

    // The peer serves on its own thread: what a button wrote without waiting for an answer
    // may still be on its way when the button returns.
    std::vector<Bytes> ReceivedAtLeast(std::size_t count) const
    {
        // The deadline only bounds a failing test. When it passes, whatever has arrived is
        // returned, so callers must check the size before they index.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<Bytes> received = m_peer->Received();
        while (received.size() < count && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            received = m_peer->Received();
        }
        return received;
    }

    // Packets the host sent (8-byte messages), in order.
    std::vector<Bytes> SentPackets() const
    {
        std::vector<Bytes> packets;
        // Length is the only test: the 256-byte data blocks drop out, and what remains can be
        // compared with Packet() as a whole.
        for (const Bytes& m : m_peer->Received())
            if (m.size() == 8)
                packets.push_back(m);
        return packets;
    }

    TempDir m_root;
    ScopedSetting m_device;
    ScopedSetting m_timeout;
    std::unique_ptr<ScriptedPeer> m_peer;
    RecordingOutput m_output;
    ScriptedPrompts m_prompts;
    ConsoleFiles m_files{m_root.Path() / "temp2.bin", m_root.Path() / "sample.srm"};
    CQiroConsole m_console{m_output, m_prompts, m_files};
};

TEST_F(ConsoleTest, SingleCommandsSendTheirPacketAndDumpTheAnswer)
{
    struct Case
    {
        const char* name;
        std::function<void(CQiroConsole&)> press;
        Bytes packet;
        Bytes reply;
        std::string answer;
    };
    const Bytes block = Sequence(256, 0x80);
    // The long dumps are compared with the formatter's own output; the short replies below pin the
    // text format literally.
    const std::string blockDump = FormatByteDump(block);
    const Case cases[] = {
        {"ROM_READY",
         [](CQiroConsole& c) { c.OnRomReady(); },
         Packet({0x43}),
         {0x01, 0x02, 0x03, 0x04, 0x01},
         "0x01 0x02 0x03 0x04 0x01 "},
        {"SEC_DEVID",
         [](CQiroConsole& c) { c.OnSecDevId(); },
         Packet({0x4C, 0x00}),
         {0x5E, 0x20},
         "0x5E 0x20 Size:0x0002 "},
        {"SEC_ERASE",
         [](CQiroConsole& c) { c.OnSecErase(); },
         Packet({0x45, 0, 0, 0, 0}),
         {0x45, 0, 0, 0},
         "0x45 0x00 0x00 0x00 "},
        {"SEC_READ", [](CQiroConsole& c) { c.OnSecRead(); }, Packet({0x52, 0, 0, 0, 4}), block,
         blockDump + "Size:0x0100 "},
        {"SEC_RREAD", [](CQiroConsole& c) { c.OnSecRRead(false); }, Packet({0x4A, 0, 0, 0, 4}),
         block, blockDump + "Size:0x0100 "},
        // A reply shorter than asked for is shown as it came.
        {"SEC_READ short",
         [](CQiroConsole& c) { c.OnSecRead(); },
         Packet({0x52, 0, 0, 0, 4}),
         {0xAA},
         "0xAA Size:0x0001 "},
    };
    Attach();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The handler keeps its own copy of the reply, as it is called on the peer's thread.
        const Bytes reply = c.reply;
        m_peer->SetHandler([reply](const Bytes&) { return std::vector<Bytes>{reply}; });
        // The peer keeps its messages across the cases, so each press is measured as exactly one
        // more packet than before.
        const std::size_t before = SentPackets().size();
        c.press(m_console);
        const std::vector<Bytes> packets = SentPackets();
        ASSERT_EQ(packets.size(), before + 1);
        EXPECT_EQ(packets.back(), c.packet);
        ASSERT_FALSE(m_output.answers.empty());
        EXPECT_EQ(m_output.answers.back(), c.answer);
    }
    EXPECT_TRUE(m_prompts.messages.empty());
}

TEST_F(ConsoleTest, DeviceButtonsUseTheStoredPointer)
{
    Attach();
    m_peer->SetHandler([](const Bytes&) { return std::vector<Bytes>{Bytes(256, 0)}; });
    m_console.OnSecRead();
    m_console.OnIncPointer("00010000");
    // The text handed in, 0x10000, comes back as 0x20000, and the next read carries it as address
    // bytes 02 00 00.
    EXPECT_EQ(m_output.pointers.back(), "00020000");
    m_console.OnSecRead();
    m_console.OnSetPointer("FFFFFFFF"); // clamped to 7FFFFFFF; the wire carries 24 bits
    EXPECT_EQ(m_output.pointers.back(), "7FFFFFFF");
    m_console.OnSecErase();
    // Text that is not a hex number sets the pointer to zero.
    m_console.OnSetPointer("nothing");
    EXPECT_EQ(m_output.pointers.back(), "00000000");

    const std::vector<Bytes> packets = SentPackets();
    // Two reads and one erase; changing the pointer sends nothing by itself.
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(PacketAddress(packets[0]), 0u);
    EXPECT_EQ(PacketAddress(packets[1]), 0x20000u);
    // Of 7FFFFFFF only the low 24 bits fit the packet, so the address bytes are FF FF FF.
    EXPECT_EQ(packets[2], Packet({0x45, 0xFF, 0xFF, 0xFF, 0}));
}

TEST_F(ConsoleTest, SecWriteSendsTheByteRamp)
{
    Attach();
    m_console.OnSetPointer("00123456");
    m_console.OnSecWrite();
    // The button does not wait for an answer, so the packet and its data block may arrive after it
    // has returned.
    const std::vector<Bytes> received = ReceivedAtLeast(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], Packet({0x57, 0x12, 0x34, 0x56, 4}));
    EXPECT_EQ(received[1], Sequence(256));
    // The spelling is the console's own text and must match letter for letter; 0x0100 is the 256
    // bytes of the ramp.
    EXPECT_EQ(m_output.answers.back(), "Writen bytes: 0x0100 ");
}

TEST_F(ConsoleTest, BootLoadSendsItsPacketAndReadsNothing)
{
    Attach();
    m_console.OnBootLoad();
    EXPECT_EQ(ReceivedAtLeast(1), std::vector<Bytes>{Packet({0x42, 0x42})});
    EXPECT_EQ(m_output.answers.back(), kMsgBootLoader);
    // The peer has no handler and stays silent, so an empty list shows that the button does not
    // complain about a missing answer.
    EXPECT_TRUE(m_prompts.messages.empty());
}

TEST_F(ConsoleTest, SetHiLoShowsThreeBytesOfTheModeWord)
{
    Attach();
    m_peer->SetHandler([](const Bytes&) { return std::vector<Bytes>{{0x0F, 0x21, 0x00, 0x77}}; });
    m_console.OnSetPointer("00000005"); // the mode list and the pointer are not sent
    m_console.OnSetHiLo();
    EXPECT_EQ(SentPackets().back(), Packet({0x24, 0, 0}));
    // The first three reply bytes are read low byte first, so 0F 21 00 becomes 0x00210F; the
    // fourth, 0x77, does not appear.
    EXPECT_EQ(m_output.answers.back(), "Last<->New: 0x00210F ");

    m_peer->SetHandler([](const Bytes&) { return std::vector<Bytes>{}; }); // silent device
    m_console.OnSetHiLo();
    // Without a reply the value shows as all ones, and the silence is not reported as a read
    // error.
    EXPECT_EQ(m_output.answers.back(), "Last<->New: 0xFFFFFF ");
    EXPECT_TRUE(m_prompts.messages.empty());
}

TEST_F(ConsoleTest, SilentDeviceIsAReadErrorAndAnEmptyDump)
{
    Attach();
    m_console.OnRomReady();
    EXPECT_EQ(m_prompts.messages, std::vector<std::string>{std::string(kMsgErrorReading)});
    // The answer is still shown, as an empty text, in addition to the error message.
    EXPECT_EQ(m_output.answers, std::vector<std::string>{""});
    m_console.OnSecDevId();
    EXPECT_EQ(m_output.answers.back(), "Size:0x0000 ");
}

TEST_F(ConsoleTest, MissingDeviceIsToldOnlyByTheButtonsThatTellIt)
{
    // Taken before the first press, so that a descriptor left open by a button shows up at the
    // end.
    const std::size_t fds = tavrin::testing::CountOpenFds();
    const std::string noDevice(kMsgNoDevice);
    // Both file questions get a path, so the outcome for Upload and Download comes from the
    // missing device and not from a cancelled choice.
    m_prompts.uploadFile = m_root.Path() / "rom.smc";
    std::ofstream(m_root.Path() / "rom.smc") << "rom";
    m_prompts.downloadFile = m_root.Path() / "download.smc";

    struct Case
    {
        const char* name;
        std::function<void(CQiroConsole&)> press;
        bool tells;
    };
    const Case cases[] = {
        {"ROM_READY", [](CQiroConsole& c) { c.OnRomReady(); }, true},
        {"SEC_READ", [](CQiroConsole& c) { c.OnSecRead(); }, true},
        {"SEC_WRITE", [](CQiroConsole& c) { c.OnSecWrite(); }, true},
        {"BOOTLOAD", [](CQiroConsole& c) { c.OnBootLoad(); }, true},
        {"Save RAM dump", [](CQiroConsole& c) { c.OnSecRRead(true); }, true},
        {"SEC_RWRITE", [](CQiroConsole& c) { c.OnSecRWrite(); }, true},
        {"FirmwareA", [](CQiroConsole& c) { c.OnFirmwareA(); }, true},
        {"Upload", [](CQiroConsole& c) { c.OnUpload(); }, true},
        {"SetHiLo", [](CQiroConsole& c) { c.OnSetHiLo(); }, false},
        {"Erase", [](CQiroConsole& c) { c.OnErase(); }, false},
        {"Download", [](CQiroConsole& c) { c.OnDownload(); }, false},
        {"Test", [](CQiroConsole& c) { c.OnTest(); }, false},
    };
    // No sample file exists either, yet SEC_RWRITE must report only the missing device: the device
    // is looked for before the file is opened.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the comparison demands exactly one message or none from this
        // button.
        m_prompts.messages.clear();
        c.press(m_console);
        EXPECT_EQ(m_prompts.messages,
                  c.tells ? std::vector<std::string>{noDevice} : std::vector<std::string>{});
    }
    EXPECT_TRUE(m_output.answers.empty());
    EXPECT_FALSE(std::filesystem::exists(m_files.saveRamDump));
    EXPECT_FALSE(std::filesystem::exists(m_root.Path() / "download.smc"));
    // Counts the direct entries of the root folder, which catches stray files under names the two
    // checks above do not know.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_root.Path()), {}), 2)
        << "only the bus folder and the ROM file";
    EXPECT_TRUE(tavrin::testing::WaitForOpenFds(fds))
        << tavrin::testing::CountOpenFds() << " open, " << fds << " before";
}

TEST_F(ConsoleTest, SaveRamDumpWalksTheFourWindows)
{
    Attach();
    // Each block answers with the low byte of its address's middle byte, so order shows.
    m_peer->SetHandler(
        [](const Bytes& m)
        { return m.size() == 8 ? std::vector<Bytes>{Bytes(256, m[2])} : std::vector<Bytes>{}; });
    // The old content must be replaced: had the dump been appended to it, the size check below
    // would fail.
    std::ofstream(m_files.saveRamDump) << "an older dump, longer than nothing";
    m_console.OnSecRRead(true);

    const std::vector<Bytes> packets = SentPackets();
    // Four windows of 0x2000 bytes, read in blocks of 256, make 4 * 32 = 128 packets.
    ASSERT_EQ(packets.size(), 128u);
    for (std::size_t i = 0; i < packets.size(); ++i)
    {
        const std::uint32_t offset = static_cast<std::uint32_t>(i) * 0x100;
        // Each window starts 0x10000 after the one before but is only 0x2000 long. Block 33 has
        // offset 0x2100, which falls in the second window: 0x206000 + 0x10000 + 0x100 = 0x216100.
        const std::uint32_t expected = 0x206000 + (offset / 0x2000) * 0x10000 + offset % 0x2000;
        EXPECT_EQ(packets[i], Packet({0x4A, std::uint8_t(expected >> 16),
                                      std::uint8_t(expected >> 8), std::uint8_t(expected), 4}))
            << i;
    }
    const Bytes dump = tavrin::testing::ReadFileBytes(m_files.saveRamDump);
    ASSERT_EQ(dump.size(), 32768u);
    // The handler fills each block with the middle address byte, so a dump byte tells which block
    // it came from; windows share these values, and the packet check above tells them apart.
    EXPECT_EQ(dump[0], 0x60);      // 0x206000
    EXPECT_EQ(dump[0x2000], 0x60); // 0x216000
    EXPECT_EQ(dump[0x7FFF], 0x7F); // 0x237F00
    // The pointer ends 0x200 past the address of the last block, 0x237F00, and the box and the
    // stored value must agree.
    EXPECT_EQ(m_output.pointers.back(), "00238100");
    EXPECT_EQ(m_console.Pointer(), 0x238100u);
    EXPECT_TRUE(m_prompts.messages.empty());
}

TEST_F(ConsoleTest, SaveRamDumpIntoAnUnwritableFolder)
{
    Attach();
    m_files.saveRamDump = m_root.Path() / "no such folder" / "temp2.bin";
    // Built after the path was changed, so it is given the new one; m_console was constructed with
    // the old path.
    CQiroConsole console(m_output, m_prompts, m_files);
    console.OnSecRRead(true);
    EXPECT_EQ(m_prompts.messages, std::vector<std::string>{std::string(kMsgCantOpenDumpFile)});
    // The dump file is opened before the first packet goes out, so a failure there leaves the
    // device untouched.
    EXPECT_TRUE(m_peer->Received().empty());
}

TEST_F(ConsoleTest, SecRWriteSendsTheSampleFilePadded)
{
    Attach();
    std::ofstream(m_files.saveRamSample, std::ios::binary) << "SAVE";
    m_console.OnSecRWrite();
    const std::vector<Bytes> received = ReceivedAtLeast(256);
    ASSERT_EQ(received.size(), 256u); // 128 packets, each with its block
    EXPECT_EQ(received[0], Packet({0x55, 0x20, 0x60, 0x00, 4}));
    // The four file bytes are followed by 252 bytes of 0xFF; the file's end does not shorten the
    // block or the walk.
    Bytes first(256, 0xFF);
    std::copy_n("SAVE", 4, first.begin());
    EXPECT_EQ(received[1], first);
    // Packets sit at even places and their blocks at odd ones, so index 64 is packet 32, the first
    // of the second window, and 254 is packet 127, the last.
    EXPECT_EQ(received[64], Packet({0x55, 0x21, 0x60, 0x00, 4}));
    EXPECT_EQ(received[254], Packet({0x55, 0x23, 0x7F, 0x00, 4}));
    // The count shown is that of a single block, not of all 32768 bytes.
    EXPECT_EQ(m_output.answers.back(), "Writen bytes: 0x0100 ");
    EXPECT_TRUE(m_output.pointers.empty()); // the pointer box is not updated

    // With the peer still attached, the missing file is now the only reason for a message; the
    // exact comparison also shows that the first press gave none.
    std::filesystem::remove(m_files.saveRamSample);
    m_console.OnSecRWrite();
    EXPECT_EQ(m_prompts.messages, std::vector<std::string>{std::string(kMsgCantOpenSampleFile)});
}

TEST_F(ConsoleTest, FirmwareAShowsTheIdentityAsText)
{
    Attach();
    // Two versions of four bytes each, three numbers shown as two hex digits and then a letter: 01
    // 02 0A 'a' reads 01.02.0Aa. The name starts at byte 8.
    Bytes identity{0x01, 0x02, 0x0A, 'a', 0x01, 0x00, 0x00, 'b'};
    for (char c : std::string_view("AT90USB1287"))
        identity.push_back(static_cast<std::uint8_t>(c));
    // Zeros fill the rest of the 64 bytes, and the expected text shows that the name ends at the
    // first of them.
    identity.resize(64, 0);
    m_peer->SetHandler([identity](const Bytes&) { return std::vector<Bytes>{identity}; });
    m_console.OnFirmwareA();
    EXPECT_EQ(SentPackets().back(), Packet({0x22, 0x55}));
    EXPECT_EQ(m_output.answers.back(),
              "Firmware Ver: 01.02.0Aa Bootloader Ver: 01.00.00b Crystal Name: AT90USB1287");
}

// A device whose sectors report ready on the third status poll.
TEST_F(ConsoleTest, EraseWalksTheBottomLayoutAndPollsUntilReady)
{
    Attach();
    // Shared, because the handler may be copied when it is stored, and all copies must count on
    // the same number.
    auto polls = std::make_shared<int>(0);
    m_peer->SetHandler(
        [polls](const Bytes& m)
        {
            if (m[0] == 0x45)
            {
                *polls = 0;
                return std::vector<Bytes>{{0x45, 0, 0, 0}};
            }
            // The fifth byte of the status reply carries readiness: polls one and two give 0, the
            // third gives 1.
            const std::uint8_t status = ++*polls >= 3 ? 1 : 0;
            return std::vector<Bytes>{{0, 0, 0, 0, status}};
        });
    // Replaces the fixture's bound of three, so the third poll is well inside the limit.
    m_console.SetErasePolling({std::chrono::milliseconds(1), 10});
    m_console.OnErase();

    std::vector<std::uint32_t> erased;
    // The status polls are left out, which leaves the sector addresses in the order they were
    // erased.
    for (const Bytes& p : SentPackets())
        if (p[0] == 0x45)
            erased.push_back(PacketAddress(p));
    ASSERT_EQ(erased.size(), device::kBottomSectorLayout.size());
    for (std::size_t i = 0; i < erased.size(); ++i)
        EXPECT_EQ(erased[i], device::kBottomSectorLayout[i].start) << i;
    // Three polls for each sector and none after it is ready, so polling stops at the first ready
    // status.
    EXPECT_EQ(m_peer->CountPackets(0x43), 3 * erased.size());
    EXPECT_TRUE(m_output.answers.empty()); // nothing is shown
}

TEST_F(ConsoleTest, EraseGivesUpOnASectorThatNeverGetsReady)
{
    Attach();
    m_peer->SetHandler(
        [](const Bytes& m) {
            return std::vector<Bytes>{m[0] == 0x45 ? Bytes{0x45} : Bytes{0, 0, 0, 0, 0}};
        });
    m_console.OnErase(); // bound of 3 polls from the fixture
    // Giving up on one sector does not end the walk: all 71 are still erased, each with its full
    // three polls, 213 in all.
    EXPECT_EQ(m_peer->CountPackets(0x45), 71u);
    EXPECT_EQ(m_peer->CountPackets(0x43), 3u * 71);
}

} // namespace
} // namespace tavrin::qiro
