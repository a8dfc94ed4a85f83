// SPDX-License-Identifier: GPL-3.0-or-later
#include "console_text.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace tavrin::qiro
{
namespace
{

TEST(PointerText, ParsesHexadecimalAndClamps)
{
    struct Case
    {
        const char* text;
        std::uint32_t pointer;
    };
    const Case cases[] = {
        {"00010000", 0x00010000},
        {"7FFFFFFF", 0x7FFFFFFF},
        {"FFFFFFFF", 0x7FFFFFFF},  // above the largest value: clamped
        {"123456789", 0x7FFFFFFF}, // nine digits: clamped, not wrapped
        {"xyz", 0},                // no hexadecimal digit
        {"", 0},
        {"  0x1f", 0x1F}, // blanks and a prefix
        {"+0X2000", 0x2000},
        {"20g00", 0x20},            // stops at the first other character
        {"0x", 0},                  // a bare prefix is the digit 0
        {"-1", 0xFFFFFFFF},         // a sign wraps into 32 bits
        {"-FFFFFFFFF", 0x80000000}, // too small: the smallest value
        {"abcdef", 0xABCDEF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParsePointerText(c.text), c.pointer) << '"' << c.text << '"';
}

TEST(PointerText, FormatsEightUpperCaseDigits)
{
    EXPECT_EQ(FormatPointer(0), "00000000");
    EXPECT_EQ(FormatPointer(0x238100), "00238100");
    EXPECT_EQ(FormatPointer(0xABCDEF12), "ABCDEF12");
}

TEST(AnswerText, ByteDumpAndCounts)
{
    const std::array<std::uint8_t, 5> status{0x01, 0x02, 0x03, 0x04, 0x01};
    EXPECT_EQ(FormatByteDump(status), "0x01 0x02 0x03 0x04 0x01 ");
    EXPECT_EQ(FormatByteDump({}), "");
    const std::array<std::uint8_t, 2> high{0xAB, 0xFF};
    EXPECT_EQ(FormatByteDump(high), "0xAB 0xFF ");

    std::vector<std::uint8_t> block(256, 0x5A);
    EXPECT_EQ(FormatByteDump(block).size(), 256u * 5);
    EXPECT_EQ(FormatSize(256), "Size:0x0100 ");
    EXPECT_EQ(FormatSize(0), "Size:0x0000 ");
    EXPECT_EQ(FormatWrittenBytes(0x100), "Writen bytes: 0x0100 ");
    EXPECT_EQ(FormatLastNew(0xFFFFFF), "Last<->New: 0xFFFFFF ");
    EXPECT_EQ(FormatLastNew(0x0F), "Last<->New: 0x00000F ");
}

TEST(AnswerText, UploadMessages)
{
    EXPECT_EQ(FormatVerifyError(0x800, 0x804, 0x12, 0x13), "Error AT: 0x800, pos 0x804, 12!=13");
    // "%.X" prints no digit for zero: the console's text for the first chunk.
    EXPECT_EQ(FormatVerifyError(0, 0, 0xFF, 0x0), "Error AT: 0x, pos 0x, FF!=00");
    EXPECT_EQ(FormatWriteWithErrors(2), "Write with errors, numbers of errors: 0x00000002");
}

TEST(AnswerText, FirmwareAnswer)
{
    std::vector<std::uint8_t> reply{0x01, 0x02, 0x0A, 'a', 0x03, 0x00, 0x01, 'b'};
    for (char c : std::string_view("AT90\x01USB"))
        reply.push_back(static_cast<std::uint8_t>(c));
    reply.push_back(0);
    reply.push_back('X'); // after the terminator: not shown
    EXPECT_EQ(FormatFirmwareAnswer(reply),
              "Firmware Ver: 01.02.0Aa Bootloader Ver: 03.00.01b Crystal Name: AT90 USB");
}

TEST(AnswerText, BootLoaderTextKeepsLiteralBackslashN)
{
    EXPECT_NE(kMsgBootLoader.find("Detach\\n -->"), std::string_view::npos);
    EXPECT_EQ(kMsgBootLoader.find('\n'), std::string_view::npos);
}

} // namespace
} // namespace tavrin::qiro
