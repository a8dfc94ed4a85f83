// SPDX-License-Identifier: GPL-3.0-or-later
// The Backups page's decisions without a window: Process needs a usable file, a size and a game
// selected at Browse time; the direction label follows the refresh.
#include "backups_logic.h"

#include <gtest/gtest.h>

namespace quorvel
{
namespace
{

TEST(BackupsState, ProcessNeedsAllThreeReadinessBits)
{
    CBackupsState s;
    EXPECT_FALSE(s.ProcessEnabled());
    s.UpdateDirection(true, true); // Read SRAM: a file to write, no size checks
    s.UpdateGameSelection(false, 256, 0x03000Bu);
    EXPECT_EQ(s.m_dwReady, READY_SIZE);
    s.OnBrowseStart(true);
    EXPECT_FALSE(s.OnFileChosen("/home/u/saves/GAME C.srm", tavrin::backups::kFileSizeUnknown));
    EXPECT_EQ(s.FileLabel(), "GAME C.srm");
    EXPECT_TRUE(s.ProcessEnabled());

    // Each bit taken away on its own disables Process.
    CBackupsState noSize = s;
    noSize.UpdateGameSelection(false, 256, 0x0Eu); // size code 6
    EXPECT_FALSE(noSize.ProcessEnabled());
    CBackupsState noGame = s;
    noGame.OnBrowseStart(false);
    EXPECT_FALSE(noGame.ProcessEnabled());
    CBackupsState noFile = s;
    noFile.UpdateDirection(false, true); // Write SRAM: the checks apply
    EXPECT_TRUE(noFile.OnFileChosen("/tmp/empty.srm", 0));
    EXPECT_EQ(noFile.m_strFile, "");
    EXPECT_FALSE(noFile.ProcessEnabled());

    // All memory keeps the game bit of the Browse before it.
    s.UpdateGameSelection(true, 256, std::nullopt);
    EXPECT_EQ(s.m_nDataKB, 32u);
    EXPECT_TRUE(s.ProcessEnabled());
    // A changed direction keeps the chosen file and does not check it again.
    s.UpdateDirection(false, true);
    EXPECT_TRUE(s.ProcessEnabled());

    const auto request = s.Request(true, true);
    EXPECT_EQ(request.direction, tavrin::backups::Direction::Write);
    EXPECT_TRUE(request.verify);
    EXPECT_EQ(request.dataKB, 32u);
    EXPECT_EQ(request.fileLabel, "GAME C.srm");
    EXPECT_FALSE(s.Request(false, true).verify) << "a read never verifies";
}

TEST(BackupsState, DirectionFollowsTheRefresh)
{
    const struct
    {
        bool readChecked, refreshed;
        bool openDialog;
        const char* label;
    } cases[] = {
        {true, true, false, "Select file for write..."},
        {true, false, true, "Select file for read..."}, // no device
        {false, true, true, "Select file for read..."},
        {false, false, true, "Select file for read..."},
    };
    for (const auto& c : cases)
    {
        CBackupsState s;
        s.UpdateDirection(c.readChecked, c.refreshed);
        EXPECT_EQ(s.m_bOpenFileDialog, c.openDialog);
        EXPECT_STREQ(s.DirectionLabel(), c.label);
    }
}

} // namespace
} // namespace quorvel
