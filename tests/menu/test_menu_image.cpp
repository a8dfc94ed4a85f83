// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed bytes of the built menu image: what the content builder, the Backups page and the
// console rely on.
#include "menu_image.h"
#include "support/file_bytes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using tavrin::menu::kGamesListOffset;
using tavrin::menu::kMenuImageSize;
using tavrin::menu::kMenuSignatureSize;
using tavrin::menu::MenuImage;

// Checks the built menu image byte by byte at fixed offsets, with no console running. Word and
// AllErased fetch the image themselves and serve the tests as readers, one for 16-bit values
// stored low byte first, the other for ranges that must hold 0xFF. The tests cover the header, the
// vectors, the list of sample games, the gaps between these parts, and the opening bytes that tell
// the menu from a game. A change of layout in the menu needs the matching offsets changed here.
std::uint16_t Word(std::size_t offset)
{
    const auto image = MenuImage();
    // The shift binds tighter than the OR, so the second byte becomes the high half: A2 93 at
    // 0xFFFC reads as 0x93A2.
    return static_cast<std::uint16_t>(image[offset] | image[offset + 1] << 8);
}

// The range is half open: the byte at `to` is not looked at, so neighbouring ranges can share a
// bound.
bool AllErased(std::size_t from, std::size_t to)
{
    const auto image = MenuImage();
    return std::all_of(image.begin() + from, image.begin() + to, [](auto b) { return b == 0xFF; });
}

TEST(MenuImage, EmbeddedBytesAreTheLinkedFile)
{
    const auto file = tavrin::testing::ReadFileBytes(std::filesystem::path(TAVRIN_BINARY_DIR) /
                                                     "menu" / "menu.bin");
    // Must come before the comparison, which takes its length from the file alone and would run
    // past the image if the file were longer.
    ASSERT_EQ(file.size(), kMenuImageSize);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), MenuImage().begin()));
}

TEST(MenuImage, InternalHeaderAndExpandedHeader)
{
    const std::string title = "GAME MENU            ";
    ASSERT_EQ(title.size(), 21u);
    // 21 title bytes and the 11 below make 32, which fill 0xFFC0 to 0xFFDF.
    std::vector<std::uint8_t> header(title.begin(), title.end());
    // map, type, ROM size, Save RAM size, country, licensee, version, complement, checksum
    for (std::uint8_t b : {0x21, 0x01, 0x03, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})
        header.push_back(b);
    const auto image = MenuImage();
    EXPECT_TRUE(std::equal(header.begin(), header.end(), image.begin() + 0xFFC0));

    const std::array<std::uint8_t, 16> expanded = {'0',  '0',  'S',  'N',  'E',  'S',  0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(std::equal(expanded.begin(), expanded.end(), image.begin() + 0xFFB0));
}

TEST(MenuImage, VectorsPointAtCode)
{
    const auto image = MenuImage();
    EXPECT_EQ(Word(0xFFFC), 0x93A2);
    // The reset code begins by masking interrupts and leaving emulation mode: SEI, CLC, XCE.
    EXPECT_EQ(image[0x93A2], 0x78);
    EXPECT_EQ(image[0x93A3], 0x18);
    EXPECT_EQ(image[0x93A4], 0xFB);
    // The native vertical-blank vector leads into the code in bank 0, not into erased space.
    const std::uint16_t nmi = Word(0xFFEA);
    // The image offset equals the bank 0 address in this upper half, so the vector can index the
    // image directly.
    EXPECT_GE(nmi, 0x8000);
    EXPECT_LT(nmi, 0xA000);
    EXPECT_NE(image[nmi], 0xFF);
}

TEST(MenuImage, ShippedGamesListHoldsTheThreeSampleGames)
{
    struct Row
    {
        const char* title;
        std::uint8_t mode, bank, slot, pages;
        std::uint16_t vector;
    };
    const Row rows[] = {
        {"TAVRIN LOROM SAMPLE", 0x49, 0x02, 0, 4, 0x8000},
        {"TAVRIN HIROM SAMPLE", 0x0B, 0x0A, 1, 8, 0x8000},
        {"TAVRIN PLAIN SAMPLE", 0x58, 0x1A, 5, 16, 0x8000},
    };
    const auto image = MenuImage();
    ASSERT_EQ(image[kGamesListOffset], 3);
    for (std::size_t i = 0; i < std::size(rows); ++i)
    {
        SCOPED_TRACE(rows[i].title);
        // The count takes one byte, then records follow every 48 bytes; the third one (i = 2)
        // starts 97 bytes after the list offset.
        const std::size_t rec = kGamesListOffset + 1 + 48 * i;
        // Zero-filled first, so a 19-character title is also checked for the three zeros that pad
        // its field to 22.
        std::array<char, 22> title{};
        std::copy_n(rows[i].title, std::char_traits<char>::length(rows[i].title), title.begin());
        EXPECT_TRUE(std::equal(title.begin(), title.end(), image.begin() + rec));
        EXPECT_EQ(image[rec + 22], rows[i].mode);
        EXPECT_EQ(image[rec + 23], rows[i].bank);
        EXPECT_EQ(image[rec + 24], rows[i].slot);
        EXPECT_EQ(image[rec + 25], rows[i].pages);
        EXPECT_EQ(Word(rec + 26), rows[i].vector);
    }
    // The places of records 4 to 25 are unused.
    EXPECT_TRUE(AllErased(kGamesListOffset + 1 + 48 * 3, 0xB4B1));
}

TEST(MenuImage, UnusedSpaceIsErased)
{
    EXPECT_TRUE(AllErased(kMenuSignatureSize, 0x8000));
    // Runs from the end of the last record place up to the expanded header at 0xFFB0.
    EXPECT_TRUE(AllErased(0xB4B1, 0xFFB0));
}

// The first 64 bytes must not match erased flash, nor the start of any game we know of.
TEST(MenuImage, SignatureDiffersFromErasedFlashAndFromGames)
{
    const auto image = MenuImage();
    const auto signature = image.first<kMenuSignatureSize>();
    EXPECT_FALSE(AllErased(0, kMenuSignatureSize));

    std::vector<std::filesystem::path> games;
    for (const char* folder : {TAVRIN_FIXTURES_DIR, TAVRIN_BINARY_DIR "/samples"})
    {
        // The directory iterator throws on a folder that does not exist, so a missing one is
        // passed over.
        if (!std::filesystem::is_directory(folder))
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        {
            const auto ext = entry.path().extension();
            if (ext == ".sfc" || ext == ".smc")
                games.push_back(entry.path());
        }
    }
    // With no games found the loop below would pass without comparing anything.
    ASSERT_FALSE(games.empty());
    for (const auto& game : games)
    {
        const auto bytes = tavrin::testing::ReadFileBytes(game);
        ASSERT_GE(bytes.size(), kMenuSignatureSize) << game;
        EXPECT_FALSE(std::equal(signature.begin(), signature.end(), bytes.begin())) << game;
    }
}

} // namespace
