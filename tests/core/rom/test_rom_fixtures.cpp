// SPDX-License-Identifier: GPL-3.0-or-later
// Real ROM files from the shared fixtures: what is asserted comes from their bytes and the
// header rules, with the checksum worked out independently.
#include "rom/rom_header.h"
#include "rom_test_support.h"

#include <cstring>
#include <gtest/gtest.h>

namespace tavrin::rom
{
namespace
{

// Runs both rule sets over the .sfc and .smc files under the fixtures folder and compares the
// finder with an expectation built here. FixtureRoms collects the paths in sorted order,
// ExpectedScore rates one header place, and the main test turns the two scores into the expected
// map mode, title and complement. A second test pins a single LoROM file whose HiROM place must
// score as unacceptable. Finding no ROMs, or missing that one file, fails the test instead of
// skipping it.
std::vector<std::filesystem::path> FixtureRoms()
{
    std::vector<std::filesystem::path> roms;
    const std::filesystem::path dir = std::filesystem::path(TAVRIN_FIXTURES_DIR);
    // With an error code, a folder that can't be read gives an empty or shorter list instead of an
    // exception.
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return roms;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    {
        const auto ext = e.path().extension();
        // The extension must match exactly, so ".SFC" is not taken on a file system that keeps
        // case.
        if (e.is_regular_file() && (ext == ".sfc" || ext == ".smc"))
            roms.push_back(e.path());
    }
    // Directory iteration has no fixed order; sorting keeps the order of the files the same
    // between runs.
    std::sort(roms.begin(), roms.end());
    return roms;
}

// The score of one place as the rules describe it, from the file's bytes.
int ExpectedScore(const std::vector<std::uint8_t>& file, std::uint64_t place,
                  const HeaderRules& rules, std::uint16_t computed)
{
    // Places count from the start of the image, so in a file of 1 MiB + 512 the LoROM place 0x7FC0
    // is at 0x81C0.
    const std::uint64_t at = (file.size() % 1024 ? 512 : 0) + place;
    // Starts as zeros, so whatever a short file leaves unfilled is scored as 0.
    std::uint8_t c[kHeaderCandidateBytes] = {};
    for (std::size_t i = 0; i < kHeaderCandidateBytes && at + i < file.size(); ++i)
        c[i] = file[at + i];
    // A place cut off by the end of the file is already unacceptable, and the penalties below are
    // still added on top.
    int score = at + kHeaderCandidateBytes > file.size() ? kUnacceptableScore : 0;
    const bool atHiRom = place == kHiRomHeaderOffset;
    if (rules.mapBitMustAgree && (c[0x15] & 1) != (atHiRom ? 1 : 0))
        score += 5;
    // Each miss adds one point. Of the tables used here, only the one for ROM size depends on the
    // rules.
    score += LookupHeaderField(kRomTypeTable, c[0x16], kRomTypeFallbackRow).miss;
    score += LookupHeaderField(rules.romSizeTable, c[0x17], kRomSizeFallbackRow).miss;
    score += LookupHeaderField(kSramSizeTable, c[0x18], kSramSizeFallbackRow).miss;
    score += LookupHeaderField(kCountryTable, c[0x19], kCountryFallbackRow).miss;
    score += LookupHeaderField(kLicenseeTable, c[0x1A], kLicenseeFallbackRow).miss;
    // The stored complement is little-endian, and a difference costs one point. The checksum next
    // to it is not scored.
    score += (c[0x1C] | c[0x1D] << 8) != computed;
    return score;
}

TEST(RealRoms, EachIsExaminedAsTheRulesSay)
{
    const auto roms = FixtureRoms();
    if (roms.empty())
        FAIL() << "no ROM files in " TAVRIN_FIXTURES_DIR;
    std::size_t storedMatchesComputed = 0;
    for (const auto& path : roms)
    {
        SCOPED_TRACE(path.string());
        const auto bytes = test::ReadFileBytes(path);
        const std::uint16_t computed = test::ReferenceComplement(bytes);
        const std::uint64_t h = bytes.size() % 1024 ? 512 : 0;
        for (const auto* rules : {&kQuorvelRules, &kTessaloRules})
        {
            SCOPED_TRACE(std::string(rules->name));
            RomHeaderFinder finder(*rules);
            const auto outcome = finder.LoadRomFile(path);
            ASSERT_NE(outcome, ExamineOutcome::CantOpen);
            const auto& exam = finder.LastExamination();
            EXPECT_EQ(exam.computedComplement, computed);

            // These are the raw scores; the small-file rule below changes the choice and not what
            // the examination reports, so they are compared first.
            int lo = ExpectedScore(bytes, kLoRomHeaderOffset, *rules, computed);
            int hi = ExpectedScore(bytes, kHiRomHeaderOffset, *rules, computed);
            EXPECT_EQ(exam.lo.score, lo);
            EXPECT_EQ(exam.hi.score, hi);
            // Under this rule LoROM wins whatever the two scores were, as long as one place was
            // acceptable. The 0 and 1 only steer the choice below.
            if (rules->smallFileIsLoRom && bytes.size() <= kSmallFileMaxBytes &&
                std::min(lo, hi) < kUnacceptableScore)
            {
                lo = 0;
                hi = 1;
            }
            const bool valid = std::min(lo, hi) < kUnacceptableScore;
            ASSERT_EQ(finder.Info().m_bValid, valid);
            if (!valid)
            {
                EXPECT_EQ(finder.Info().m_nMapMode, kMapModeUnknown);
                // Without a chosen place there is no title or complement to compare.
                continue;
            }
            // Equal scores go to HiROM: 1 and 1 gives HiROM, 1 and 2 gives LoROM.
            const bool hiRom = !(lo < hi);
            EXPECT_EQ(finder.Info().m_nMapMode, hiRom ? kMapModeHiRom : kMapModeLoRom);
            const std::uint64_t at = h + (hiRom ? kHiRomHeaderOffset : kLoRomHeaderOffset);
            // One byte longer than the title and zeroed, so the copied 21 bytes are terminated.
            char title[22] = {};
            std::memcpy(title, &bytes[at], 21);
            EXPECT_STREQ(finder.Info().m_szTitle, title);
            const std::uint16_t stored = bytes[at + 0x1C] | bytes[at + 0x1D] << 8;
            EXPECT_EQ(finder.Info().m_wComplement, stored);
            // Counted under one rule set only, so that a file is not counted twice.
            if (rules == &kTessaloRules && stored == computed)
                ++storedMatchesComputed;
        }
    }
    // The homebrew toolchains that built most of these files store the true checksum.
    EXPECT_GT(storedMatchesComputed, 0u);
    std::printf("%zu ROM files, %zu with the stored complement equal to the computed one\n",
                roms.size(), storedMatchesComputed);
}

// A LoROM program whose HiROM place lies in zero-filled data: Tessalo's rules must not prefer the
// empty place (and so offer to write a checksum into the program's data).
TEST(RealRoms, BothProgramsTakeTheRealHeaderOfALoRomWithZerosAtTheHiRomPlace)
{
    const std::filesystem::path path = std::filesystem::path(TAVRIN_FIXTURES_DIR) /
                                       "rmstdope_snes-test-roms" / "gilyon" / "spctest.sfc";
    if (!std::filesystem::exists(path))
        FAIL() << "missing fixture " << path;
    for (const auto* rules : {&kQuorvelRules, &kTessaloRules})
    {
        SCOPED_TRACE(std::string(rules->name));
        RomHeaderFinder finder(*rules);
        ASSERT_EQ(finder.LoadRomFile(path), ExamineOutcome::Accepted);
        EXPECT_EQ(finder.Info().m_nMapMode, kMapModeLoRom);
        // It is not enough that LoROM wins: the HiROM place has to be ruled out by its own score.
        EXPECT_GE(finder.LastExamination().hi.score, kUnacceptableScore);
    }
}

} // namespace
} // namespace tavrin::rom
