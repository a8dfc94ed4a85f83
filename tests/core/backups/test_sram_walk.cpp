// SPDX-License-Identifier: GPL-3.0-or-later
// The Save RAM address walk and range reads against the emulator, and the backup file writing.
#include "backups/sram_backup.h"
#include "backups/sram_walk.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace tavrin::backups
{
namespace
{

// Save RAM is seen through four 8 KiB windows at 0x6000..0x7FFF of the banks 0x20 to 0x23, four
// pages of 2 KiB in each. Page 5 is therefore bank 0x21, second page: 0x216800.
TEST(SramWalk, PagesSizesAndJumps)
{
    const std::uint32_t pages[kSramPageCount] = {
        0x206000, 0x206800, 0x207000, 0x207800, 0x216000, 0x216800, 0x217000, 0x217800,
        0x226000, 0x226800, 0x227000, 0x227800, 0x236000, 0x236800, 0x237000, 0x237800};
    for (std::uint32_t i = 0; i < kSramPageCount; ++i)
    {
        EXPECT_EQ(SramPageAddr(i), pages[i]) << i;
        // The walk from any page reaches the next one.
        if (i + 1 < kSramPageCount)
        {
            // Within a bank the sum is already the next page (0x206000 + 0x800 = 0x206800). After
            // a bank's fourth page it is 0x208000, outside the window, and has to become 0x216000.
            EXPECT_EQ(NextSramAddress(pages[i] + kSramPageBytes), pages[i + 1]) << i;
        }
    }
    EXPECT_EQ(NextSramAddress(0x238000), 0x238000u); // past the end: no jump
    const std::uint32_t sizes[8] = {0, 2, 4, 8, 16, 32, 0, 0};
    for (std::uint8_t code = 0; code < 8; ++code)
    {
        EXPECT_EQ(SramSizeKB(code), sizes[code]);
        // The upper bits of the byte must not matter: 0x3D gives 32 KiB just as code 5 does. The
        // codes 6 and 7 stand for no size and give 0.
        EXPECT_EQ(SramSizeKB(static_cast<std::uint8_t>(0x38 | code)), sizes[code]);
    }
    // Kbit divided by 8 gives KiB, capped at the 32 KiB that the sixteen pages hold, so 512 gives
    // 32 and not 64. 8 Kbit is 1 KiB, less than one page, and gives 0.
    const std::pair<std::uint16_t, std::uint32_t> backup[] = {{256, 32}, {512, 32}, {64, 8},
                                                              {16, 2},   {8, 0},    {0, 0}};
    for (auto [kbit, kb] : backup)
        EXPECT_EQ(WholeSramBackupKB(kbit), kb) << kbit;
}

class SramRead : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings::SetOverride(settings::kDeviceDir, (m_dir.Path() / "bus").string());
        settings::SetOverride(settings::kReadTimeoutMs, "300");
        settings::SetOverride(settings::kDevicePath, "");
    }
    void TearDown() override
    {
        // The emulator goes first, while the overrides it was started under are still in force.
        m_emulator.reset();
        settings::ClearOverride(settings::kDeviceDir);
        settings::ClearOverride(settings::kReadTimeoutMs);
        settings::ClearOverride(settings::kDevicePath);
    }
    // Call this before opening a link. A failed assertion here leaves only Start, not the test
    // that called it.
    void Start(emu::Faults faults = {})
    {
        emu::EmulatorOptions o;
        o.root = m_dir.Path() / "bus";
        o.interpreter.faults = faults;
        o.prepareState = [](emu::DeviceState& s, std::string&)
        {
            // i * 7 alone repeats every 256 bytes, which would make all pages equal. Adding the
            // page number tells them apart: page 3 starts with 3, page 4 with 4, so a read of the
            // wrong page shows.
            for (std::size_t i = 0; i < s.sram.size(); ++i)
                s.sram[i] = static_cast<std::uint8_t>(i * 7 + i / 2048);
            return true;
        };
        m_emulator = std::make_unique<emu::CEmulator>(std::move(o));
        std::string error;
        ASSERT_TRUE(m_emulator->Start(error)) << error;
    }

    testing::TempDir m_dir;
    std::unique_ptr<emu::CEmulator> m_emulator;
};

TEST_F(SramRead, WholeSaveRamAndOneGamesSlot)
{
    Start();
    const auto sram = m_emulator->StateSnapshot().sram;
    device::CDeviceLink link;
    ASSERT_TRUE(link.Open(false));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ReadSaveRamRange(link, SramPageAddr(0), 32, bytes).ok);
    EXPECT_EQ(bytes, sram);

    // 8 KiB from slot 3: the pages 0x207800, 0x216000, 0x216800, 0x217000.
    ASSERT_TRUE(ReadSaveRamRange(link, SramPageAddr(3), 8, bytes).ok);
    // The vector still holds the 32 KiB of the first read, so equality also proves that a read
    // replaces its contents. The range is bytes 6144 to 14335, and it crosses the jump from bank
    // 0x20 to 0x21.
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(sram.begin() + 3 * 2048, sram.begin() + 7 * 2048));
}

TEST_F(SramRead, AFailedPageIsReported)
{
    emu::Faults faults;
    // Pages 0, 1 and 2 use up the three commands, so page 3, counted from zero, is the first that
    // fails.
    faults.detachAfterCommands = 3;
    Start(faults);
    device::CDeviceLink link;
    ASSERT_TRUE(link.Open(false));
    std::vector<std::uint8_t> bytes;
    const SramReadResult r = ReadSaveRamRange(link, SramPageAddr(0), 32, bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failedPage, 3u);
}

TEST(SramBackupFile, NameAndFolder)
{
    testing::TempDir dir;
    // Only the length is compared, which leaves the timestamp's digits free to differ with the
    // time zone.
    EXPECT_EQ(SramBackupFileName(0).size(), std::string("sram-19700101-000000.srm").size());
    const testing::ScopedSetting folder(kSramBackupDir, dir.Path().string());
    EXPECT_EQ(SramBackupFolder(), dir.Path());
}

// Without HOME the backups go under the password database's home, never into the folder the
// program was started in; XDG_DATA_HOME counts only when absolute.
TEST(SramBackupFolder, NeverTheCurrentFolder)
{
    testing::TempDir start;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(start.Path());
    const testing::ScopedEnv home("HOME", std::nullopt);
    const testing::ScopedEnv data("XDG_DATA_HOME", "relative");
    const std::filesystem::path folder = SramBackupFolder();
    // The working directory is restored before the checks, and before the temporary folder that it
    // points to is removed.
    std::filesystem::current_path(before);

    EXPECT_EQ(folder.string().find(start.Path().string()), std::string::npos) << folder;
    EXPECT_TRUE(folder.empty() || folder.is_absolute()) << folder;
    EXPECT_TRUE(folder.empty() || folder.string().ends_with("/.local/share/tavrin/sram-backups"))
        << folder;

    // This nests inside the earlier override of the same variable. The destructors run in reverse
    // order, so the value from before the test comes back last.
    const testing::ScopedEnv absolute("XDG_DATA_HOME", start.Path().string());
    EXPECT_EQ(SramBackupFolder(), start.Path() / "tavrin" / "sram-backups");
}

} // namespace
} // namespace tavrin::backups
