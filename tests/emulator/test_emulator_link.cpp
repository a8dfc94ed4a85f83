// SPDX-License-Identifier: GPL-3.0-or-later
// The emulator against the project's own device link: what the host really sees.
#include "device/device_link.h"
#include "device/device_transport.h"
#include "emu_test_support.h"
#include "emulator/emulator.h"
#include "settings/settings.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace tavrin::emu
{
namespace
{

using namespace std::chrono_literals;
using device::CDeviceLink;
using test::TempDir;

// Runs the project's CDeviceLink against an in-process CEmulator and checks what the host gets
// back. The fixture points the link at a temporary folder through settings overrides, and the
// emulator serves its device in that same folder. A test fills in EmulatorOptions, starts the
// emulator, opens the link and then compares the link's answers with expected values or with the
// emulator's own StateSnapshot. The emulator has to be serving before the link opens, and tests
// that start several emulators close the link before replacing the one it talks to.
constexpr std::uint32_t kPacketBlocks = 128; // 8 KiB, the writer's packet
constexpr auto kShortReadTimeout = "300";    // ms: a withheld reply fails quickly

// One emulator in its own root, with the link's settings pointing there.
class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This must be the same folder as the root in Options(), or the link would look where
        // nothing is served.
        settings::SetOverride(settings::kDeviceDir, (m_dir.Path() / "bus").string());
        settings::SetOverride(settings::kReadTimeoutMs, kShortReadTimeout);
        settings::SetOverride(settings::kDevicePath, "");
    }
    // The overrides outlive the fixture object, so they are cleared here to keep them from
    // reaching later tests. The emulator stops first, while its folder still exists.
    void TearDown() override
    {
        m_emulator.reset();
        settings::ClearOverride(settings::kDeviceDir);
        settings::ClearOverride(settings::kReadTimeoutMs);
        settings::ClearOverride(settings::kDevicePath);
    }

    EmulatorOptions Options() const
    {
        EmulatorOptions o;
        o.root = m_dir.Path() / "bus";
        return o;
    }

    void StartEmulator(EmulatorOptions o)
    {
        // The old emulator is destroyed before the new one is built, so that two never compete for
        // the same folder or state file.
        m_emulator.reset();
        m_emulator = std::make_unique<CEmulator>(std::move(o));
        std::string error;
        // A failed ASSERT marks the test as failed but returns from this helper only.
        ASSERT_TRUE(m_emulator->Start(error)) << error;
    }

    void Open() { ASSERT_TRUE(m_link.Open(false)); }

    // Declared first and therefore destroyed last, after the link and the emulator that use the
    // folder.
    TempDir m_dir;
    std::unique_ptr<CEmulator> m_emulator;
    CDeviceLink m_link;
};

TEST_F(LinkTest, IdentityAndCapacitiesAsConfigured)
{
    EmulatorOptions o = Options();
    o.chips[1] = ChipConfig{};
    Identity& id = o.interpreter.identity;
    // The link prints the first three bytes as two hex digits each and the fourth as a character,
    // so 0x0A becomes "0A" and 'a' stays "a". The FPGA version differs: its fourth byte 0x05
    // becomes "V05".
    id.usbFirmwareVersion = {0x01, 0x02, 0x0A, 'a'};
    id.bootLoaderVersion = {0x02, 0x00, 0x01, 'r'};
    id.fpgaCoreVersion = {0x01, 0x00, 0x03, 0x05};
    id.romCapacityMbit = 32;
    id.sramCapacityKbit = 256;
    id.romModes = 0x03;
    id.sramModes = 0x0B;
    // The percent sign has to come through as ordinary text.
    id.usbChipName = "AT90USB 100%";
    id.fpgaChipName = "FPGA";
    id.memoryChipName = "M29DW323DB";
    StartEmulator(o);
    Open();

    device::DeviceInfoRecord info;
    ASSERT_TRUE(m_link.QueryDeviceInfo(info));
    EXPECT_EQ(info.chipId0, 0x205F);
    EXPECT_EQ(info.chipId1, 0) << "no second chip is accepted";
    EXPECT_EQ(info.eraseCounter, 0u) << "a counter never written is repaired to 0";
    EXPECT_EQ(info.romCapacityMbit, 32);
    EXPECT_EQ(info.sramCapacityKbit, 256);
    EXPECT_EQ(info.romModes, 0x03);
    EXPECT_EQ(info.sramModes, 0x0B);
    EXPECT_EQ(device::TextOf(info.usbFirmwareVersion), "01.02.0A.a");
    EXPECT_EQ(device::TextOf(info.bootLoaderVersion), "02.00.01.r");
    EXPECT_EQ(device::TextOf(info.fpgaCoreVersion), "01.00.03.V05");
    EXPECT_EQ(device::TextOf(info.usbChipName), "AT90USB 100%");
    EXPECT_EQ(device::TextOf(info.fpgaChipName), "FPGA");
    EXPECT_EQ(device::TextOf(info.memoryChipName), "M29DW323DB");
    EXPECT_EQ(m_link.GetSaveRamCapacity(), 256);
    // Looking into the emulator's state tells a stored 0 apart from one that the link merely
    // reported.
    EXPECT_EQ(m_emulator->StateSnapshot().eraseCounter, 0u) << "the repair was stored";
}

// The link erases by address and waits on the status; the bytes that change must be exactly
// those of the addressed chip's sector in its own layout.
TEST_F(LinkTest, EraseClearsTheRightBytesForBothLayoutsOnBothChips)
{
    struct Case
    {
        const char* what;
        std::uint16_t chip0, chip1;
        std::uint32_t sectorStart, sectorSize;
    };
    // Starts are flash addresses, so chip 1 adds 0x400000: small sector 70 of the top layout lies
    // at 0x3FE000 in its chip and at 0x7FE000 here. The same sector number means different bytes
    // in the two layouts.
    const Case cases[] = {
        {"top layout at chip 0, small sector 64", 0x205E, 0x205F, 0x3F2000, 0x2000},
        {"top layout at chip 0, large sector 1", 0x205E, 0x205F, 0x010000, 0x10000},
        {"bottom layout at chip 0, small sector 1", 0x205F, 0x205E, 0x002000, 0x2000},
        {"bottom layout at chip 1, large sector 8", 0x205E, 0x205F, 0x410000, 0x10000},
        {"top layout at chip 1, small sector 70", 0x205F, 0x205E, 0x7FE000, 0x2000},
        {"top layout at chip 1, large sector 0", 0x205F, 0x205E, 0x400000, 0x10000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EmulatorOptions o = Options();
        o.chips = {ChipConfig{c.chip0, *LayoutForChip(c.chip0)},
                   ChipConfig{c.chip1, *LayoutForChip(c.chip1)}};
        // Zeros from one packet before the sector to one packet after it.
        const std::uint32_t from = c.sectorStart >= 0x2000 ? c.sectorStart - 0x2000 : 0;
        // The sector at 0x7FE000 ends at 0x800000, where there is no packet after it; the limit
        // keeps the fill and the reads inside the flash.
        const std::uint32_t to =
            std::min<std::uint32_t>(c.sectorStart + c.sectorSize + 0x2000, kFlashBytes);
        // Zeros around the sector reveal an erase that spills over. For the sector at 0x400000 the
        // range starts at 0x3FE000, so damage to the end of chip 0 would show too.
        o.prepareState = [&](DeviceState& s, std::string&)
        {
            std::fill(s.flash.begin() + from, s.flash.begin() + to, 0x00);
            return true;
        };
        StartEmulator(o);
        Open();
        // Erase through an address in the middle of the sector, as any address in it selects it.
        ASSERT_TRUE(m_link.EraseSector(c.sectorStart + c.sectorSize / 2, true));
        std::vector<std::uint8_t> back(to - from);
        // Both bounds are multiples of 0x2000, the size of one packet (128 * 64), so the reads
        // cover the range exactly and the last one ends at the buffer's end.
        for (std::uint32_t at = from; at < to; at += kPacketBlocks * 64)
        {
            ASSERT_TRUE(m_link.ReadFlash(at, back.data() + (at - from), kPacketBlocks));
        }
        for (std::uint32_t a = from; a < to; ++a)
        {
            const bool inSector = a >= c.sectorStart && a < c.sectorStart + c.sectorSize;
            ASSERT_EQ(back[a - from], inSector ? 0xFF : 0x00) << std::hex << "address " << a;
        }
        // The next round replaces the emulator, so the link lets go of this one first.
        m_link.Close();
    }
}

TEST_F(LinkTest, EraseWaitsForTheDeviceTime)
{
    EmulatorOptions o = Options();
    o.interpreter.timing = Timing::Device;
    StartEmulator(o);
    Open();
    // Taken after opening, so that only the erase is measured. There is no upper bound, since a
    // busy machine may take longer.
    const auto t0 = Clock::now();
    ASSERT_TRUE(m_link.EraseSector(0x2000, true)); // a small sector: 0.3 s
    EXPECT_GE(Clock::now() - t0, 300ms);
    std::uint8_t status = 0;
    ASSERT_TRUE(m_link.GetStatus(status));
    // Status 1 is the ready answer, read after the wait has ended.
    EXPECT_EQ(status, 1);
}

TEST_F(LinkTest, FlashWritesOnlyClearBits)
{
    StartEmulator(Options());
    Open();
    std::vector<std::uint8_t> first(kPacketBlocks * 64), second(first.size()), back(first.size());
    for (std::size_t i = 0; i < first.size(); ++i)
    {
        // The two patterns differ in both directions, so neither a plain overwrite nor an ignored
        // second write would pass. At i = 1 they are 7 and 14, and the flash must hold 7 & 14 = 6.
        first[i] = static_cast<std::uint8_t>(i * 7);
        second[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    ASSERT_TRUE(m_link.WriteFlash(0x402000, first.data(), kPacketBlocks));
    ASSERT_TRUE(m_link.WriteFlash(0x402000, second.data(), kPacketBlocks));
    ASSERT_TRUE(m_link.ReadFlash(0x402000, back.data(), kPacketBlocks));
    for (std::size_t i = 0; i < back.size(); ++i)
    {
        ASSERT_EQ(back[i], first[i] & second[i]) << i;
    }
    // Only an erase brings the bits back.
    ASSERT_TRUE(m_link.EraseSector(0x402000, true));
    ASSERT_TRUE(m_link.ReadFlash(0x402000, back.data(), kPacketBlocks));
    EXPECT_EQ(back, std::vector<std::uint8_t>(back.size(), 0xFF));
}

TEST_F(LinkTest, SaveRamWindowsHoldSixteenSeparatePages)
{
    StartEmulator(Options());
    Open();
    std::vector<std::uint8_t> page(2048), back(2048);
    // Four pages of 0x800 bytes fill one window, and the next window is 0x10000 further on: page 5
    // is 0x206000 + 0x10000 + 0x800 = 0x216800.
    auto pageAddress = [](std::uint32_t i) { return 0x206000 + i / 4 * 0x10000 + i % 4 * 0x800; };
    // Every page is written before the first is read back. If two addresses shared memory, the
    // later fill would have replaced the earlier one and the read loop would notice.
    for (std::uint32_t i = 0; i < 16; ++i)
    {
        std::fill(page.begin(), page.end(), static_cast<std::uint8_t>(0xA0 + i));
        ASSERT_TRUE(m_link.WriteSaveRam(pageAddress(i), page.data(), 32));
    }
    for (std::uint32_t i = 0; i < 16; ++i)
    {
        ASSERT_TRUE(m_link.ReadSaveRam(pageAddress(i), back.data(), 32));
        EXPECT_EQ(back, std::vector<std::uint8_t>(2048, static_cast<std::uint8_t>(0xA0 + i))) << i;
    }
    const DeviceState s = m_emulator->StateSnapshot();
    for (std::uint32_t i = 0; i < 16; ++i)
    {
        // In the device's state the pages lie end to end, without the gaps between the windows:
        // page 5 starts at byte 10240.
        EXPECT_EQ(s.sram[i * 2048], 0xA0 + i) << "page " << i << " is the " << i << "th 2 KiB";
    }

    // A byte written in the second window is not seen in the first.
    std::vector<std::uint8_t> block(64, 0x5A);
    ASSERT_TRUE(m_link.WriteSaveRam(0x216000, block.data(), 1));
    ASSERT_TRUE(m_link.ReadSaveRam(0x206000, back.data(), 1));
    EXPECT_EQ(back[0], 0xA0);
    ASSERT_TRUE(m_link.ReadSaveRam(0x216000, back.data(), 1));
    EXPECT_EQ(back[0], 0x5A);
}

TEST_F(LinkTest, CounterAndModeBytePersistAcrossARestart)
{
    EmulatorOptions o = Options();
    o.statePath = m_dir.Path() / "state.bin";
    StartEmulator(o);
    Open();
    // A starting value other than the expected 0 shows that the fetch really fills in the
    // variable.
    std::uint32_t counter = 1234;
    ASSERT_TRUE(m_link.AccessEraseCounter(counter, device::kOpFetchEraseCounter));
    EXPECT_EQ(counter, 0u);
    counter = 7;
    ASSERT_TRUE(m_link.AccessEraseCounter(counter, device::kOpStoreEraseCounter));
    // The second argument selects between asking (0) and setting (1). The mode is in the low byte
    // of the result, hence the mask.
    EXPECT_EQ(m_link.SetRomMode(0x39, 0) & 0xFF, 0x00u) << "a query changes nothing";
    EXPECT_EQ(m_link.SetRomMode(0x39, 1) & 0xFF, 0x39u);
    // The 0x00 passed in is ignored by a query, which still returns the mode set just before.
    EXPECT_EQ(m_link.SetRomMode(0x00, 0) & 0xFF, 0x39u);
    m_link.Close();

    StartEmulator(o); // a restart: the old emulator saves on stop, the new one loads
    Open();
    counter = 0;
    ASSERT_TRUE(m_link.AccessEraseCounter(counter, device::kOpFetchEraseCounter));
    EXPECT_EQ(counter, 7u);
    EXPECT_EQ(m_link.SetRomMode(0x00, 0) & 0xFF, 0x39u);
}

// Each fault, and the failure the link must report for it.
TEST_F(LinkTest, EachFaultGivesTheFailureTheLinkReports)
{
    // The configure function changes the options before the emulator starts; the check function
    // then receives a link that is already open.
    struct Case
    {
        const char* what;
        std::function<void(EmulatorOptions&)> configure;
        std::function<void(CDeviceLink&)> check;
    };
    // Faults are tied to a command by its opcode: 0x22 identity, 0x26 counter fetch, 0x4C chip id,
    // 0x43 status, 0x24 mode and 0x52 flash read. One setting withholds the reply, the other cuts
    // it short.
    const Case cases[] = {
        {"identity withheld", [](auto& o) { o.interpreter.faults.noReplyOpcode = 0x22; },
         [](CDeviceLink& l)
         {
             device::DeviceInfoRecord info;
             EXPECT_FALSE(l.QueryDeviceInfo(info));
         }},
        {"identity one byte short", [](auto& o) { o.interpreter.faults.shortReplyOpcode = 0x22; },
         [](CDeviceLink& l)
         {
             device::DeviceInfoRecord info;
             EXPECT_FALSE(l.QueryDeviceInfo(info));
         }},
        {"counter fetch withheld", [](auto& o) { o.interpreter.faults.noReplyOpcode = 0x26; },
         [](CDeviceLink& l)
         {
             device::DeviceInfoRecord info;
             // The identity query also fetches the erase counter, so it fails although its own
             // command 0x22 is answered.
             EXPECT_FALSE(l.QueryDeviceInfo(info));
             std::uint32_t v = 0;
             EXPECT_FALSE(l.AccessEraseCounter(v, device::kOpFetchEraseCounter));
         }},
        {"chip id one byte short", [](auto& o) { o.interpreter.faults.shortReplyOpcode = 0x4C; },
         [](CDeviceLink& l) { EXPECT_EQ(l.GetChipId(0x00), 0); }},
        {"chip id withheld", [](auto& o) { o.interpreter.faults.noReplyOpcode = 0x4C; },
         [](CDeviceLink& l) { EXPECT_EQ(l.GetChipId(0x00), 0); }},
        {"status one byte short", [](auto& o) { o.interpreter.faults.shortReplyOpcode = 0x43; },
         [](CDeviceLink& l)
         {
             std::uint8_t status = 0;
             EXPECT_FALSE(l.GetStatus(status));
             // A waiting erase depends on the status replies, so it cannot succeed when these are
             // cut short.
             EXPECT_FALSE(l.EraseSector(0, true));
         }},
        {"mode withheld", [](auto& o) { o.interpreter.faults.noReplyOpcode = 0x24; },
         [](CDeviceLink& l) { EXPECT_EQ(l.SetRomMode(0x0F, 0), 0xFFFFFFFFu); }},
        {"erase never completes", [](auto& o) { o.interpreter.faults.eraseNeverCompletes = true; },
         [](CDeviceLink& l)
         {
             // A wait of a tenth of a second, not the real eight.
             l.Close();
             device::DeviceTarget target = device::DefaultTarget();
             target.options.erasePoll = 1ms;
             target.options.eraseWaitLimit = 100ms;
             // The link is built on this session, so the session is declared first and outlives
             // it.
             device::DeviceSession session;
             ASSERT_TRUE(session.Acquire(target));
             CDeviceLink link(session);
             ASSERT_TRUE(link.Open(false));
             EXPECT_TRUE(link.EraseSector(0, false)) << "the acknowledgement still comes";
             // The first erase did not wait and is still running. This one waits and gives up at
             // the limit set above, which the message repeats.
             EXPECT_EQ(link.TryEraseSector(0x10000, true).Text(), "no answer within 100 ms");
         }},
        {"flipped byte on read", [](auto& o) { o.interpreter.faults.flipReadAddress = 0x123; },
         [](CDeviceLink& l)
         {
             std::vector<std::uint8_t> data(64, 0xFF);
             ASSERT_TRUE(l.ReadFlash(0x100, data.data(), 1)) << "a read cannot see it";
             for (std::size_t i = 0; i < data.size(); ++i)
             {
                 // The block starts at 0x100, so address 0x123 is index 0x23. Erased flash reads
                 // 0xFF, and with its lowest bit flipped that gives 0xFE.
                 EXPECT_EQ(data[i], i == 0x23 ? 0xFE : 0xFF) << i;
             }
         }},
        {"short data read is a failed read",
         [](auto& o) { o.interpreter.faults.shortReplyOpcode = 0x52; },
         [](CDeviceLink& l)
         {
             std::vector<std::uint8_t> data(128, 0x11);
             EXPECT_FALSE(l.ReadFlash(0, data.data(), 2))
                 << "a short data phase must not pass for the device's data";
         }},
        {"detach after two commands", [](auto& o) { o.interpreter.faults.detachAfterCommands = 2; },
         [](CDeviceLink& l)
         {
             // Each chip id query is one command, so the third is the first to fail. This relies
             // on Open sending no command of its own, which would use up part of the count.
             EXPECT_NE(l.GetChipId(0x00), 0);
             EXPECT_NE(l.GetChipId(0x40), 0);
             EXPECT_EQ(l.GetChipId(0x00), 0);
             std::uint8_t status = 0;
             EXPECT_FALSE(l.GetStatus(status));
         }},
        {"detach in the data phase", [](auto& o) { o.interpreter.faults.detachInDataPhase = true; },
         [](CDeviceLink& l)
         {
             std::vector<std::uint8_t> data(64 * kPacketBlocks);
             EXPECT_FALSE(l.ReadFlash(0, data.data(), kPacketBlocks));
         }},
        {"second chip missing", [](auto& o) { o.chips[1] = ChipConfig{}; },
         [](CDeviceLink& l)
         {
             device::DeviceInfoRecord info;
             EXPECT_TRUE(l.QueryDeviceInfo(info));
             // A missing second chip is an accepted setup with id 0, while the next case shows
             // that a missing first chip makes the whole query fail.
             EXPECT_EQ(info.chipId1, 0);
         }},
        {"first chip missing", [](auto& o) { o.chips[0] = ChipConfig{}; },
         [](CDeviceLink& l)
         {
             device::DeviceInfoRecord info;
             EXPECT_FALSE(l.QueryDeviceInfo(info));
         }},
        {"unknown chip identifier",
         [](auto& o) {
             o.chips[0] = ChipConfig{0x1234, BottomBootLayout()};
         },
         [](CDeviceLink& l)
         {
             const std::uint16_t id = l.GetChipId(0x00);
             // The link passes an unknown id on unchanged; it is the lookups of sector map and
             // name that turn it down.
             EXPECT_EQ(id, 0x1234);
             device::SectorMap map{};
             EXPECT_FALSE(CDeviceLink::GetSectorMap(map, id));
             EXPECT_STREQ(CDeviceLink::GetChipName(id), "<none>");
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Fresh options for each case keep one fault from carrying over into the next.
        EmulatorOptions o = Options();
        c.configure(o);
        StartEmulator(o);
        Open();
        c.check(m_link);
        m_link.Close();
    }
}

TEST_F(LinkTest, BootLoaderDetachesTheDevice)
{
    StartEmulator(Options());
    // The command goes through a bare pipe pair, without the fixture's link, which is used only at
    // the end to show that opening now fails.
    const std::unique_ptr<device::PipePair> pair = device::OpenPipePair();
    ASSERT_NE(pair, nullptr);
    ASSERT_TRUE(device::EnterBootLoader(*pair));
    device::ClosePipePair(*pair);
    ASSERT_TRUE(
        [&]
        {
            // The emulator detaches on its own thread some time after the command, so this polls
            // for about a second at most.
            for (int i = 0; i < 200 && m_emulator->IsAttached(); ++i)
            {
                std::this_thread::sleep_for(5ms);
            }
            return !m_emulator->IsAttached();
        }());
    std::string path;
    EXPECT_FALSE(device::GetDevicePath(path)) << "no device any more";
    EXPECT_FALSE(m_link.Open(false));
}

} // namespace
} // namespace tavrin::emu
