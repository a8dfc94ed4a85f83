// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the three patch fuzzers. Input: two bytes giving the source length (little-endian,
// at most the bytes that follow), the source, then the patch body. The target puts the format's
// magic in front; for BPS and UPS it also writes the source size, and a footer with the true
// source and patch CRC32s, so the parser runs past its checks into the records.
#pragma once

#include "patch/rom_patch.h"
#include "patch_encoders.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin::fuzz
{

inline int FuzzPatch(patch::PatchFormat format, const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::size_t sourceLength = data[0] | data[1] << 8;
    sourceLength = std::min(sourceLength, size - 2);
    const std::span<const std::uint8_t> source(data + 2, sourceLength);
    const std::span<const std::uint8_t> body(data + 2 + sourceLength, size - 2 - sourceLength);

    std::vector<std::uint8_t> p;
    switch (format)
    {
    case patch::PatchFormat::Ips:
        p = {'P', 'A', 'T', 'C', 'H'};
        p.insert(p.end(), body.begin(), body.end());
        break;
    default:
        p = format == patch::PatchFormat::Bps ? std::vector<std::uint8_t>{'B', 'P', 'S', '1'}
                                              : std::vector<std::uint8_t>{'U', 'P', 'S', '1'};
        testing::PutVarint(p, source.size());
        p.insert(p.end(), body.begin(), body.end());
        testing::PutLe32(p, patch::Crc32(source));
        testing::PutLe32(p, 0);
        testing::PutLe32(p, patch::Crc32(p));
        break;
    }
    const patch::PatchResult r = patch::ApplyPatch(source, p);
    if (r.ok != r.error.empty() || r.target.size() > patch::kMaxPatchedBytes)
        __builtin_trap();
    // The untouched input as a patch of every format, too.
    patch::ApplyPatch(source, body);
    return 0;
}

} // namespace tavrin::fuzz
