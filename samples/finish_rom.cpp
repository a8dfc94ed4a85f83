// SPDX-License-Identifier: GPL-3.0-or-later
// Build step of the sample games: pads a linked ROM to its full size and writes the checksum
// pair of its internal header.
//   finish_rom <linked> <output> <lorom|hirom> <size in bytes>
// The size must be a power of two, so every byte counts once in the checksum. The fill beyond
// the linked part is a fixed pattern rather than one repeated value, so a checksum that skips
// or double-counts part of the file shows.
#include "rom/header_layout.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using tavrin::rom::kChecksumAt;
using tavrin::rom::kComplementOffsetInHeader;
using tavrin::rom::kHiRomHeaderOffset;
using tavrin::rom::kLoRomHeaderOffset;
using tavrin::rom::kMakeupAt;
using tavrin::rom::kRomSizeAt;

int Fail(const std::string& text)
{
    std::fprintf(stderr, "finish_rom: %s\n", text.c_str());
    return 1;
}

std::uint8_t FillByte(std::size_t offset)
{
    return static_cast<std::uint8_t>((offset >> 8) ^ (offset >> 16) ^ 0xA5);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return Fail("usage: finish_rom <linked> <output> <lorom|hirom> <size in bytes>");
    const std::string map = argv[3];
    if (map != "lorom" && map != "hirom")
        return Fail("the map is lorom or hirom");
    const std::size_t header = map == "hirom" ? kHiRomHeaderOffset : kLoRomHeaderOffset;
    const std::size_t size = std::stoul(argv[4], nullptr, 0);
    if (size == 0 || (size & (size - 1)) != 0 || size < header + 32)
        return Fail("the size must be a power of two that holds the header");

    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::uint8_t> rom{std::istreambuf_iterator<char>(in), {}};
    if (!in.eof() && in.fail())
        return Fail(std::string("cannot read ") + argv[1]);
    if (rom.size() < header + 32 || rom.size() > size)
        return Fail("the linked file must hold the header and be no larger than the size");

    if ((rom[header + kMakeupAt] & 1) != (map == "hirom" ? 1 : 0))
        return Fail("the map byte does not match the header's place");
    std::size_t kib = 1;
    std::uint8_t sizeCode = 0;
    while (kib < size / 1024)
    {
        kib *= 2;
        ++sizeCode;
    }
    if (rom[header + kRomSizeAt] != sizeCode)
        return Fail("the ROM size byte does not match the size");

    for (std::size_t i = rom.size(); i < size; ++i)
        rom.push_back(FillByte(i));

    // A consistent pair sums to 0x1FE whatever its value, so sum with a placeholder pair.
    rom[header + kComplementOffsetInHeader] = 0x00;
    rom[header + kComplementOffsetInHeader + 1] = 0x00;
    rom[header + kChecksumAt] = 0xFF;
    rom[header + kChecksumAt + 1] = 0xFF;
    std::uint32_t sum = 0;
    for (std::uint8_t b : rom)
        sum += b;
    const auto checksum = static_cast<std::uint16_t>(sum);
    const auto complement = static_cast<std::uint16_t>(~checksum);
    rom[header + kComplementOffsetInHeader] = static_cast<std::uint8_t>(complement);
    rom[header + kComplementOffsetInHeader + 1] = static_cast<std::uint8_t>(complement >> 8);
    rom[header + kChecksumAt] = static_cast<std::uint8_t>(checksum);
    rom[header + kChecksumAt + 1] = static_cast<std::uint8_t>(checksum >> 8);

    const std::string output = argv[2];
    const std::string temp = output + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(rom.data()),
                  static_cast<std::streamsize>(rom.size()));
        if (!out.flush())
            return Fail("cannot write " + temp);
    }
    std::error_code error;
    std::filesystem::rename(temp, output, error);
    if (error)
        return Fail("cannot rename " + temp + ": " + error.message());
    return 0;
}
