// SPDX-License-Identifier: GPL-3.0-or-later
#include "rom/rom_checksum.h"
#include "rom_test_support.h"

#include <cstring>
#include <gtest/gtest.h>

namespace tavrin::rom
{
namespace
{

using test::PatternFile;
using test::ReferenceComplement;

// Checks the complement of a ROM image's byte sum, from its building blocks up to whole files.
// First come the size of the base part and the plan that splits an image into spans, each with the
// number of times it counts; then the full calculation runs on files in memory, on generated bytes
// and on a reader that stops part way. ReferenceComplement walks mirrored addresses one by one, so
// agreement shows that the span counts stand for the same sum. Results are the inverted sum cut to
// 16 bits.
TEST(RomChecksum, BasePartLadder)
{
    struct Case
    {
        std::uint64_t length;
        std::uint32_t kib;
    };
    // The base is the largest of 1, 2, 4, 8, 16 and 32 MiB that fits in the file length. Below 1
    // MiB and from 128 MiB on it is 512 KiB. The lengths one byte short of a step check that the
    // step is not taken early.
    const Case cases[] = {
        {0, 512},
        {300 * kKiB, 512},
        {kMiB - 1, 512},
        {kMiB, 1024},
        {kMiB + 512, 1024},
        {2 * kMiB - 1, 1024},
        {2 * kMiB, 2048},
        {4 * kMiB, 4096},
        {8 * kMiB, 8192},
        {16 * kMiB, 16384},
        {32 * kMiB - 1, 16384},
        {32 * kMiB, 32768},
        {64 * kMiB, 32768}, // no 64 MiB step
        {128 * kMiB - 1, 32768},
        {128 * kMiB, 512},
        {std::uint64_t{1} << 40, 512},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BasePartKiB(c.length), c.kib) << "length " << c.length;
}

// How many times each part of the image counts. The rest shorter than the base is mirrored.
TEST(RomChecksum, PlanCountsEachPartAsMirroredToTheBase)
{
    struct Span
    {
        std::uint64_t length;
        std::uint32_t times;
    };
    struct Case
    {
        std::uint64_t length;
        std::vector<Span> spans;
    };
    // A rest shorter than the base has to fill it, so length times count over its spans adds up to
    // the base. For 1.75 MiB the rest is 0.75 MiB: its half MiB counts once and its quarter twice,
    // 0.5 + 2 * 0.25 = 1 MiB. At 128 MiB the rest is longer than the 512 KiB base and counts twice
    // throughout. An image below the base, such as 300 KiB, is not repeated.
    const Case cases[] = {
        {300 * kKiB, {{300 * kKiB, 1}}},
        {kMiB, {{kMiB, 1}}},
        {kMiB + 512, {{kMiB, 1}}},
        {kMiB + kMiB / 4, {{kMiB, 1}, {kMiB / 4, 4}}},
        {kMiB + kMiB / 2, {{kMiB, 1}, {kMiB / 2, 2}}},
        {kMiB + 3 * kMiB / 4, {{kMiB, 1}, {kMiB / 2, 1}, {kMiB / 4, 2}}},
        {2 * kMiB + kMiB / 2, {{2 * kMiB, 1}, {kMiB / 2, 4}}},
        {3 * kMiB, {{2 * kMiB, 1}, {kMiB, 2}}},
        {6 * kMiB, {{4 * kMiB, 1}, {2 * kMiB, 2}}},
        {128 * kMiB, {{512 * kKiB, 1}, {128 * kMiB - 512 * kKiB, 2}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("length " + std::to_string(c.length));
        const auto plan = PlanChecksum(c.length);
        // The loop indexes the expected spans by the plan's count, so a differing count has to end
        // the test here.
        ASSERT_EQ(plan.count, c.spans.size());
        // Spans must follow one another without gaps, starting behind a copier header: at 512 for
        // 1 MiB + 512, at 0 for 1 MiB.
        std::uint64_t at = ImageOffset(c.length);
        for (std::size_t i = 0; i < plan.count; ++i)
        {
            EXPECT_EQ(plan.spans[i].offset, at);
            EXPECT_EQ(plan.spans[i].length, c.spans[i].length);
            EXPECT_EQ(plan.spans[i].times, c.spans[i].times);
            at += plan.spans[i].length;
        }
        EXPECT_EQ(at, c.length) << "spans must cover the image to the end";
    }
}

TEST(RomChecksum, MatchesTheMirroredByteSumForEverySizeOfTheLadder)
{
    // With 1 MiB + 100 the 512 skipped bytes leave an image 412 bytes short of its base. With 1
    // MiB + 5 KiB + 7 the rest is 5127 - 512 = 4615 bytes, which splits into 4096, 512, 4, 2 and
    // 1.
    const std::uint64_t lengths[] = {
        300 * kKiB,
        kMiB,
        kMiB + 512,
        kMiB + 100,
        kMiB + kMiB / 4,
        kMiB + kMiB / 2,
        kMiB + 3 * kMiB / 4,
        2 * kMiB + kMiB / 2,
        3 * kMiB,
        6 * kMiB,
        2 * kMiB + kMiB / 2 + 512,
        kMiB + 5 * kKiB + 7, // a rest of odd length, mirrored down to single bytes
        2 * kMiB + 1536,
    };
    for (std::uint64_t length : lengths)
    {
        SCOPED_TRACE("length " + std::to_string(length));
        const auto file = PatternFile(length, static_cast<std::uint32_t>(length));
        MemoryRomReader reader(file);
        EXPECT_EQ(CalcInverseChecksum(reader), ReferenceComplement(file));
    }
}

TEST(RomChecksum, CopierHeaderIsSkippedAndOnlyTheImageCounts)
{
    auto image = PatternFile(kMiB, 7);
    // The filler is not zero, so counting it would show: 512 * 0xAB is 87552, which still leaves
    // 22016 after the cut to 16 bits.
    std::vector<std::uint8_t> withHeader(512 + image.size(), 0xAB);
    std::copy(image.begin(), image.end(), withHeader.begin() + 512);
    MemoryRomReader plain(image);
    MemoryRomReader headed(withHeader);
    EXPECT_EQ(CalcInverseChecksum(headed), CalcInverseChecksum(plain));
}

TEST(RomChecksum, TwoAndAHalfMiBCountsItsLastHalfMiBFourTimes)
{
    std::vector<std::uint8_t> file(2 * kMiB + kMiB / 2, 0);
    // The base is 2 MiB and the rest half a MiB, repeated four times to fill it, so this single 1
    // adds 4 to the sum.
    file[2 * kMiB + 10] = 1; // one byte in the rest
    MemoryRomReader reader(file);
    EXPECT_EQ(CalcInverseChecksum(reader), static_cast<std::uint16_t>(~4u));
}

TEST(RomChecksum, EmptyAndTinyFiles)
{
    // An empty file gives 0, unlike a file with nothing to sum behind its header, which gives the
    // inverse of 0, 0xFFFF.
    MemoryRomReader empty(std::span<const std::uint8_t>{});
    EXPECT_EQ(CalcInverseChecksum(empty), 0);
    // Shorter than a copier header: nothing after it to sum.
    const std::vector<std::uint8_t> tiny(100, 0x55);
    MemoryRomReader tinyReader(tiny);
    EXPECT_EQ(CalcInverseChecksum(tinyReader), 0xFFFF);
    // 1024 bytes leave no remainder, so no copier header is skipped, and each byte counts once:
    // the sum is 1024.
    const std::vector<std::uint8_t> small(1024, 1);
    MemoryRomReader smallReader(small);
    EXPECT_EQ(CalcInverseChecksum(smallReader), static_cast<std::uint16_t>(~1024u));
}

// A file whose bytes are made up on the fly: sizes of 32 and 128 MiB without writing them.
class GeneratedReader : public RomReader
{
public:
    explicit GeneratedReader(std::uint64_t length) : m_length(length) {}
    // Depends on the offset alone and is static, so the reader and ReferenceComplement draw on the
    // same bytes. The product repeats every 256 bytes; the shifted terms vary the pattern between
    // blocks of 2 KiB and 512 KiB.
    static std::uint8_t At(std::uint64_t i)
    {
        return static_cast<std::uint8_t>((i * 7) ^ (i >> 11) ^ (i >> 19));
    }
    std::uint64_t Length() const override { return m_length; }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        std::size_t n = 0;
        // A read across the end returns the shorter count, and one starting at or past the end
        // returns 0.
        for (; n < buffer.size() && offset + n < m_length; ++n)
            buffer[n] = At(offset + n);
        return n;
    }

private:
    std::uint64_t m_length;
};

TEST(RomChecksum, BoundariesAt32And128MiB)
{
    // Just below 32 MiB the base is 16 MiB and the rest is mirrored; just below 128 MiB the base
    // is 32 MiB and the rest counts twice. The lengths with 512 bytes more add a copier header at
    // each step.
    const std::uint64_t lengths[] = {32 * kMiB - 1024,  32 * kMiB,  32 * kMiB + 512,
                                     128 * kMiB - 1024, 128 * kMiB, 128 * kMiB + 512};
    for (std::uint64_t length : lengths)
    {
        SCOPED_TRACE("length " + std::to_string(length));
        GeneratedReader reader(length);
        EXPECT_EQ(CalcInverseChecksum(reader), ReferenceComplement(length, GeneratedReader::At));
    }
}

// A read that stops early adds only what it got.
class FailingReader : public MemoryRomReader
{
public:
    FailingReader(std::span<const std::uint8_t> bytes, std::uint64_t failFrom)
        : MemoryRomReader(bytes), m_failFrom(failFrom)
    {
    }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        // Must come before the subtraction below, which is unsigned and would wrap to a huge count
        // for an offset past the failure point.
        if (offset >= m_failFrom)
            return 0;
        // With the failure at 307205, a read of 65536 bytes at 262144 is cut to 45061.
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_failFrom - offset));
        return MemoryRomReader::ReadAt(offset, buffer.first(n));
    }

private:
    std::uint64_t m_failFrom;
};

TEST(RomChecksum, ShortReadCountsOnlyWhatWasRead)
{
    const auto file = PatternFile(kMiB, 3);
    // Lies inside the 1 MiB base part, where bytes count once, so the expected value is a plain
    // sum up to this point.
    const std::uint64_t failFrom = 300 * kKiB + 5;
    FailingReader reader(file, failFrom);
    std::uint32_t sum = 0;
    for (std::uint64_t i = 0; i < failFrom; ++i)
        sum += file[i];
    EXPECT_EQ(CalcInverseChecksum(reader), static_cast<std::uint16_t>(~sum));
}

TEST(RomChecksum, SumBytesAtEveryAlignmentAndTail)
{
    const auto data = PatternFile(200, 9);
    // Starts 0 to 16 shift the data through its alignments. From start 0 the sizes 0, 13 and so on
    // to 195 leave all 16 remainders modulo 16, and size 0 must give 0.
    for (std::size_t start = 0; start < 17; ++start)
        for (std::size_t size = 0; start + size <= data.size(); size += 13)
        {
            std::uint32_t expected = 0;
            for (std::size_t i = 0; i < size; ++i)
                expected += data[start + i];
            ASSERT_EQ(SumBytes(data.data() + start, size), expected);
        }
}

} // namespace
} // namespace tavrin::rom
