// SPDX-License-Identifier: GPL-3.0-or-later
#include "rom/rom_checksum.h"

#include <algorithm>
#include <bit>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrin::rom
{

namespace
{

// Large enough that system calls cost little next to the copy, small enough to stay in L2.
constexpr std::size_t kChecksumReadBytes = 128 * kKiB;

void AddSpan(ChecksumPlan& plan, std::uint64_t offset, std::uint64_t length, std::uint32_t times)
{
    plan.spans[plan.count++] = {offset, length, times};
}

} // namespace

ChecksumPlan PlanChecksum(std::uint64_t fileLength)
{
    ChecksumPlan plan;
    const std::uint64_t start = ImageOffset(fileLength);
    if (fileLength <= start)
        return plan;
    const std::uint64_t image = fileLength - start;
    const std::uint64_t base = std::uint64_t{BasePartKiB(fileLength)} * kKiB;
    AddSpan(plan, start, std::min(image, base), 1);
    if (image <= base)
        return plan;

    const std::uint64_t rest = image - base;
    std::uint64_t at = start + base;
    if (rest >= base)
    {
        AddSpan(plan, at, rest, 2);
        return plan;
    }
    // The rest repeats until it fills the base: its largest power-of-two part P stays, the
    // remainder is mirrored the same way to fill P, and that 2P span repeats to fill the base.
    // So each set bit of the rest's length is one span, counted (target / 2P) times, the last
    // one (target / P) times.
    std::uint64_t target = base;
    std::uint64_t left = rest;
    std::uint32_t times = 1;
    while (left != 0)
    {
        const std::uint64_t part = std::bit_floor(left);
        left -= part;
        const std::uint64_t repeat = left == 0 ? target / part : target / (2 * part);
        times *= static_cast<std::uint32_t>(repeat);
        AddSpan(plan, at, part, times);
        at += part;
        target = part;
    }
    return plan;
}

std::uint32_t SumBytes(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t sum = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // psadbw against zero adds 16 bytes into two 64-bit lanes per step.
    const __m128i zero = _mm_setzero_si128();
    __m128i acc0 = zero;
    __m128i acc1 = zero;
    for (; i + 32 <= size; i += 32)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
        acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(a, zero));
        acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(b, zero));
    }
    const __m128i acc = _mm_add_epi64(acc0, acc1);
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    sum = lanes[0] + lanes[1];
#endif
    for (; i < size; ++i)
        sum += data[i];
    return static_cast<std::uint32_t>(sum);
}

std::uint16_t CalcInverseChecksum(RomReader& file)
{
    const std::uint64_t length = file.Length();
    if (length == 0)
        return 0;
    const ChecksumPlan plan = PlanChecksum(length);
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kChecksumReadBytes);
    std::uint32_t total = 0;
    bool ended = false;
    for (std::size_t s = 0; s < plan.count && !ended; ++s)
    {
        const ChecksumSpan& span = plan.spans[s];
        std::uint32_t spanSum = 0;
        for (std::uint64_t done = 0; done < span.length;)
        {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(kChecksumReadBytes, span.length - done));
            const std::size_t got = file.ReadAt(span.offset + done, {buffer.get(), want});
            spanSum += SumBytes(buffer.get(), got);
            done += got;
            if (got < want)
            {
                // A short read ends the sum: only what was read counts.
                ended = true;
                break;
            }
        }
        total += spanSum * span.times;
    }
    return static_cast<std::uint16_t>(~total);
}

} // namespace tavrin::rom
