// SPDX-License-Identifier: GPL-3.0-or-later
// Small IPS, BPS and UPS encoders written from the formats' descriptions, so tests can make a
// patch from any two files and see the patch parsers reproduce the target. They use zlib's
// crc32 directly, not the project's own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>
#include <zlib.h>

namespace tavrin::testing
{

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t ZlibCrc(std::span<const std::uint8_t> b)
{
    return static_cast<std::uint32_t>(
        crc32(crc32(0, Z_NULL, 0), b.data(), static_cast<uInt>(b.size())));
}

inline void PutLe32(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void PutVarint(Bytes& out, std::uint64_t data)
{
    for (;;)
    {
        const std::uint8_t x = data & 0x7F;
        data >>= 7;
        if (data == 0)
        {
            out.push_back(0x80 | x);
            return;
        }
        out.push_back(x);
        --data;
    }
}

// Records for every changed span, a run record for runs of eight or more equal bytes, and the
// truncation record when the target is shorter.
inline Bytes EncodeIps(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target)
{
    Bytes out = {'P', 'A', 'T', 'C', 'H'};
    auto put24 = [&](std::size_t v)
    {
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    };
    auto put16 = [&](std::size_t v)
    {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    };
    auto same = [&](std::size_t i) { return i < source.size() && source[i] == target[i]; };
    std::size_t i = 0;
    while (i < target.size())
    {
        if (same(i))
        {
            ++i;
            continue;
        }
        if (i == 0x454F46) // would read as the end record: start one byte earlier
            --i;
        std::size_t run = 1;
        while (i + run < target.size() && target[i + run] == target[i] && run < 0xFFFF)
            ++run;
        put24(i);
        if (run >= 8)
        {
            put16(0);
            put16(run);
            out.push_back(target[i]);
            i += run;
            continue;
        }
        std::size_t end = i;
        while (end < target.size() && end - i < 0xFFFF &&
               (!same(end) || (end + 1 < target.size() && !same(end + 1))))
            ++end;
        put16(end - i);
        out.insert(out.end(), target.begin() + i, target.begin() + end);
        i = end;
    }
    out.insert(out.end(), {'E', 'O', 'F'});
    if (target.size() < source.size())
        put24(target.size());
    return out;
}

// Greedy: SourceRead for bytes in place, TargetCopy for runs, SourceCopy for 16-byte blocks found
// elsewhere in the source, TargetRead for the rest.
inline Bytes EncodeBps(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target)
{
    constexpr std::size_t kBlock = 16;
    Bytes out = {'B', 'P', 'S', '1'};
    PutVarint(out, source.size());
    PutVarint(out, target.size());
    PutVarint(out, 0);
    std::unordered_map<std::uint64_t, std::size_t> blocks;
    auto key = [](std::span<const std::uint8_t> b, std::size_t at)
    {
        std::uint64_t h = 1469598103934665603ull;
        for (std::size_t k = 0; k < kBlock; ++k)
            h = (h ^ b[at + k]) * 1099511628211ull;
        return h;
    };
    for (std::size_t at = 0; at + kBlock <= source.size(); ++at)
        blocks.emplace(key(source, at), at);
    std::int64_t sourceRel = 0, targetRel = 0;
    auto action = [&](int cmd, std::size_t length) { PutVarint(out, (length - 1) << 2 | cmd); };
    auto relative = [&](std::int64_t& rel, std::int64_t to)
    {
        const std::int64_t d = to - rel;
        PutVarint(out, static_cast<std::uint64_t>(d < 0 ? -d : d) << 1 | (d < 0));
        rel = to;
    };
    std::size_t o = 0;
    Bytes pending;
    auto flush = [&]
    {
        if (pending.empty())
            return;
        action(1, pending.size());
        out.insert(out.end(), pending.begin(), pending.end());
        pending.clear();
    };
    while (o < target.size())
    {
        std::size_t n = 0;
        while (o + n < target.size() && o + n < source.size() && source[o + n] == target[o + n])
            ++n;
        if (n >= 4 || (n > 0 && o + n == target.size()))
        {
            flush();
            action(0, n);
            o += n;
            continue;
        }
        n = 0;
        while (o > 0 && o + n < target.size() && target[o + n] == target[o - 1])
            ++n;
        if (n >= 4)
        {
            flush();
            action(3, n);
            relative(targetRel, static_cast<std::int64_t>(o - 1));
            targetRel += static_cast<std::int64_t>(n);
            o += n;
            continue;
        }
        if (o + kBlock <= target.size())
        {
            const auto it = blocks.find(key(target, o));
            if (it != blocks.end() && std::equal(target.begin() + o, target.begin() + o + kBlock,
                                                 source.begin() + it->second))
            {
                std::size_t len = kBlock;
                while (o + len < target.size() && it->second + len < source.size() &&
                       target[o + len] == source[it->second + len])
                    ++len;
                flush();
                action(2, len);
                relative(sourceRel, static_cast<std::int64_t>(it->second));
                sourceRel += static_cast<std::int64_t>(len);
                o += len;
                continue;
            }
        }
        pending.push_back(target[o++]);
    }
    flush();
    PutLe32(out, ZlibCrc(source));
    PutLe32(out, ZlibCrc(target));
    PutLe32(out, ZlibCrc(out));
    return out;
}

// Hunks of XOR bytes between runs of equal bytes.
inline Bytes EncodeUps(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target)
{
    Bytes out = {'U', 'P', 'S', '1'};
    PutVarint(out, source.size());
    PutVarint(out, target.size());
    auto x = [&](std::size_t i)
    { return static_cast<std::uint8_t>((i < source.size() ? source[i] : 0) ^ target[i]); };
    std::size_t at = 0, last = 0;
    while (at < target.size())
    {
        if (x(at) == 0)
        {
            ++at;
            continue;
        }
        PutVarint(out, at - last);
        while (at < target.size() && x(at) != 0)
            out.push_back(x(at++));
        out.push_back(0);
        last = ++at;
    }
    PutLe32(out, ZlibCrc(source));
    PutLe32(out, ZlibCrc(target));
    PutLe32(out, ZlibCrc(out));
    return out;
}

// Seals a patch whose bytes a test changed: a new patch CRC32 over all but its last four bytes.
inline void ResealPatch(Bytes& patch)
{
    patch.resize(patch.size() - 4);
    PutLe32(patch, ZlibCrc(patch));
}

} // namespace tavrin::testing
