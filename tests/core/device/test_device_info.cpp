// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/command_packet.h"
#include "device/device_info.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace tavrin::device
{
namespace
{

std::vector<std::uint8_t> Reply(const std::string& names, std::size_t size = kIdentityReplySize)
{
    std::vector<std::uint8_t> reply(std::max(size, kIdentityNamesOffset + names.size()), 0);
    std::fill_n(reply.begin(), kIdentityNamesOffset, 0x11);
    std::copy(names.begin(), names.end(), reply.begin() + kIdentityNamesOffset);
    reply.resize(size);
    return reply;
}

// The three name strings: cut to 23 characters, never read past the reply, and each taken
// from after the whole previous string.
TEST(IdentityDecoding, NameStrings)
{
    const std::string name23(23, 'a');
    const std::string name30 = std::string(23, 'b') + "1234567";
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> reply;
        std::string usb, fpga, memory;
    };
    const Case cases[] = {
        {"three names", Reply(std::string("USB\0FPGA\0MEM", 12)), "USB", "FPGA", "MEM"},
        {"23 characters fit", Reply(name23 + '\0' + "F" + '\0' + "M"), name23, "F", "M"},
        {"longer names are cut, the next starts after the whole string",
         Reply(name30 + '\0' + "FPGA" + '\0' + "M"), std::string(23, 'b'), "FPGA", "M"},
        {"empty names", Reply(std::string("\0\0X", 3)), "", "", "X"},
        // The last name runs to the end of the reply without a terminator.
        {"no terminator at the end", Reply(std::string(20, 'u') + '\0' + std::string(30, 'f')),
         std::string(20, 'u'), std::string(23, 'f'), ""},
        {"reply ends inside the names", Reply("AB", kIdentityNamesOffset + 1), "A", "", ""},
        {"reply ends before the names", Reply("", 10), "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        DeviceInfoRecord info;
        info.memoryChipName.fill('z'); // every field is cleared before it is filled
        DecodeIdentityReply(c.reply, info);
        EXPECT_EQ(TextOf(info.usbChipName), c.usb);
        EXPECT_EQ(TextOf(info.fpgaChipName), c.fpga);
        EXPECT_EQ(TextOf(info.memoryChipName), c.memory);
        EXPECT_EQ(info.memoryChipName.back(), '\0');
    }
}

TEST(IdentityDecoding, VersionsAndNumbers)
{
    std::vector<std::uint8_t> reply(kIdentityReplySize, 0);
    const std::uint8_t head[] = {0xAB, 0xCD, 0xEF, 0x00, 0x00, 0x01, 0x02, '%', 0xFF,
                                 0xFF, 0xFF, 0xFF, 0x8F, 0xF0, 0xFF, 0x28, 0x00};
    std::copy(std::begin(head), std::end(head), reply.begin());
    DeviceInfoRecord info;
    info.chipId0 = 0x205E;
    info.eraseCounter = 9;
    DecodeIdentityReply(reply, info);
    EXPECT_EQ(TextOf(info.usbFirmwareVersion), "AB.CD.EF."); // byte 3 of 0 ends the text
    EXPECT_EQ(TextOf(info.bootLoaderVersion), "00.01.02.%");
    EXPECT_EQ(TextOf(info.fpgaCoreVersion), "FF.FF.FF.VFF");
    EXPECT_EQ(info.romModes, 0x8F);
    EXPECT_EQ(info.sramModes, 0xF0);
    EXPECT_EQ(info.romCapacityMbit, 0xFF);
    EXPECT_EQ(info.sramCapacityKbit, 40);
    EXPECT_EQ(info.chipId0, 0x205E); // not part of the identity reply
    EXPECT_EQ(info.eraseCounter, 9u);
}

} // namespace
} // namespace tavrin::device
