// SPDX-License-Identifier: GPL-3.0-or-later
// The ROM checksum: a 16-bit byte sum over the image, with the part beyond the largest
// power-of-two base mirrored the way the console's address decoding repeats it.
#pragma once

#include "rom/rom_file.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrin::rom
{

inline constexpr std::uint64_t kKiB = 1024;
inline constexpr std::uint64_t kMiB = 1024 * kKiB;

// A copier header is present exactly when the length is not a multiple of this.
inline constexpr std::uint64_t kCopierHeaderAlignBytes = 1024;
inline constexpr std::uint64_t kCopierHeaderBytes = 512;

// Base part sizes in KiB, rising; there is no 64 MiB step.
inline constexpr std::array<std::uint32_t, 8> kBasePartLadderKiB = {512,  1024,  2048,  4096,
                                                                    8192, 16384, 32768, 131072};

constexpr bool HasCopierHeader(std::uint64_t fileLength)
{
    return fileLength % kCopierHeaderAlignBytes != 0;
}

constexpr std::uint64_t ImageOffset(std::uint64_t fileLength)
{
    return HasCopierHeader(fileLength) ? kCopierHeaderBytes : 0;
}

// The size of the checksum's base part in KiB for a file of `length` bytes (copier header
// included): the largest ladder size not above the length, 512 below 1 MiB and from 128 MiB on.
constexpr std::uint32_t BasePartKiB(std::uint64_t length)
{
    for (std::size_t i = 0; i < kBasePartLadderKiB.size(); ++i)
    {
        if (kBasePartLadderKiB[i] * kKiB > length)
            return i == 0 ? kBasePartLadderKiB[0] : kBasePartLadderKiB[i - 1];
    }
    return kBasePartLadderKiB[0];
}

// One stretch of the file and how many times its bytes count in the sum.
struct ChecksumSpan
{
    std::uint64_t offset; // file offset
    std::uint64_t length; // bytes
    std::uint32_t times;
};

// The spans of a file, in file order, covering it from the image start to the end. A rest
// shorter than the base is split by the set bits of its length, so it never needs more spans
// than a 64-bit length has bits, plus the base part.
struct ChecksumPlan
{
    std::array<ChecksumSpan, 66> spans{};
    std::size_t count = 0;
};

ChecksumPlan PlanChecksum(std::uint64_t fileLength);

// The complement of the file's checksum (the checksum is this XOR 0xFFFF); 0 for an empty file.
// Reads the file once, sequentially, through a fixed-size buffer.
std::uint16_t CalcInverseChecksum(RomReader& file);

// Sum of the bytes, wrapping at 32 bits.
std::uint32_t SumBytes(const std::uint8_t* data, std::size_t size);

} // namespace tavrin::rom
