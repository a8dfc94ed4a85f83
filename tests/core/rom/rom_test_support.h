// SPDX-License-Identifier: GPL-3.0-or-later
// Small ROM images made by the tests, and a checksum worked out independently of the library:
// byte by byte through the console's address mirroring of a rest shorter than the base part.
#pragma once

#include "rom/rom_checksum.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavrin::rom::test
{

struct HeaderBytes
{
    std::string title = "TEST ROM";
    std::uint8_t makeup = 0x20; // FastROM, LoROM
    std::uint8_t romType = 0x02;
    std::uint8_t romSize = 0x0A;
    std::uint8_t sramSize = 0x03;
    std::uint8_t country = 0x01;
    std::uint8_t licensee = 0x01;
    std::uint8_t version = 0x00;
    std::uint16_t complement = 0x1234; // stale unless sealed
    std::uint16_t checksum = 0xEDCB;
};

// A file of `bytes` bytes of a fixed pseudo-random pattern (so every part of it sums differently).
inline std::vector<std::uint8_t> PatternFile(std::size_t bytes, std::uint32_t seed = 1)
{
    std::vector<std::uint8_t> file(bytes);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : file)
    {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return file;
}

inline void PutHeader(std::vector<std::uint8_t>& file, std::uint64_t at, const HeaderBytes& h)
{
    for (std::size_t i = 0; i < 21; ++i)
        file[at + i] = i < h.title.size() ? static_cast<std::uint8_t>(h.title[i]) : ' ';
    file[at + 0x15] = h.makeup;
    file[at + 0x16] = h.romType;
    file[at + 0x17] = h.romSize;
    file[at + 0x18] = h.sramSize;
    file[at + 0x19] = h.country;
    file[at + 0x1A] = h.licensee;
    file[at + 0x1B] = h.version;
    file[at + 0x1C] = h.complement & 0xFF;
    file[at + 0x1D] = h.complement >> 8;
    file[at + 0x1E] = h.checksum & 0xFF;
    file[at + 0x1F] = h.checksum >> 8;
}

// Where byte x (below a power-of-two fill) of a `size`-byte stretch comes from when address
// decoding repeats the stretch: a power-of-two stretch wraps; any other keeps its largest
// power-of-two part P and answers the upper half of each 2P window from its remainder, mirrored
// the same way.
inline std::uint64_t MirroredIndex(std::uint64_t size, std::uint64_t x)
{
    std::uint64_t from = 0;
    while (!std::has_single_bit(size))
    {
        const std::uint64_t p = std::bit_floor(size);
        const std::uint64_t y = x % (2 * p);
        if (y < p)
            return from + y;
        from += p;
        size -= p;
        x = y - p;
    }
    return from + x % size;
}

// The complement of a file given byte by byte: base part once; a rest at least as long as the
// base twice; a shorter rest mirrored to fill the base.
template <typename ByteAt> std::uint16_t ReferenceComplement(std::uint64_t length, ByteAt at)
{
    if (length == 0)
        return 0;
    const std::uint64_t start = length % 1024 ? 512 : 0;
    if (length <= start)
        return 0xFFFF;
    std::uint64_t base = 512 * 1024;
    for (std::uint64_t s : {1, 2, 4, 8, 16, 32})
        if (length >= s * 1024 * 1024)
            base = s * 1024 * 1024;
    if (length >= 128ull * 1024 * 1024)
        base = 512 * 1024;
    const std::uint64_t image = length - start;
    std::uint32_t total = 0;
    for (std::uint64_t i = 0; i < std::min(image, base); ++i)
        total += at(start + i);
    if (image > base)
    {
        const std::uint64_t rest = image - base;
        const std::uint64_t restAt = start + base;
        if (rest >= base)
        {
            for (std::uint64_t i = 0; i < rest; ++i)
                total += 2u * at(restAt + i);
        }
        else
        {
            for (std::uint64_t x = 0; x < base; ++x)
                total += at(restAt + MirroredIndex(rest, x));
        }
    }
    return static_cast<std::uint16_t>(~total);
}

inline std::uint16_t ReferenceComplement(std::span<const std::uint8_t> file)
{
    return ReferenceComplement(file.size(), [&](std::uint64_t i) { return file[i]; });
}

// Writes the pair that makes the file consistent: computed with the neutral pair in place.
inline void SealChecksum(std::vector<std::uint8_t>& file, std::uint64_t headerAt)
{
    file[headerAt + 0x1C] = 0x00;
    file[headerAt + 0x1D] = 0x00;
    file[headerAt + 0x1E] = 0xFF;
    file[headerAt + 0x1F] = 0xFF;
    const std::uint16_t c = ReferenceComplement(file);
    const std::uint16_t k = c ^ 0xFFFF;
    file[headerAt + 0x1C] = c & 0xFF;
    file[headerAt + 0x1D] = c >> 8;
    file[headerAt + 0x1E] = k & 0xFF;
    file[headerAt + 0x1F] = k >> 8;
}

// A 1 MiB file whose candidates both score 4 under either program's rules.
inline std::vector<std::uint8_t> NoHeaderFile()
{
    auto f = PatternFile(1024 * 1024, 18);
    PutHeader(f, 0x7FC0, {.romType = 0x06, .country = 0x20, .licensee = 0x02});
    PutHeader(f, 0xFFC0, {.makeup = 0x21, .romSize = 0x07, .sramSize = 0x08, .country = 0x0E});
    return f;
}

// A fresh folder for one test's files, removed at the end, that makes files of bytes.
class TempDir : public tavrin::testing::TempDir
{
public:
    std::filesystem::path Write(const std::string& name, std::span<const std::uint8_t> bytes) const;
};

using tavrin::testing::ReadFileBytes;

} // namespace tavrin::rom::test
