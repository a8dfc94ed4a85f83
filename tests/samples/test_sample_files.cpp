// SPDX-License-Identifier: GPL-3.0-or-later
// The built sample games: size, internal header at the place of their map, and what the ROM
// library's header finder makes of them under both programs' rules.
#include "rom/rom_header.h"
#include "support/file_bytes.h"
#include "support/run_program.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace
{

struct Sample
{
    const char* file;
    std::size_t size;
    std::size_t header; // image offset of the internal header
    // Expected header bytes at 0x15 to 0x18. The size codes are powers of two in KiB: romSize 0x08
    // is 256 KiB, or 262144 bytes, and sramSize 0x03 is 8 KiB; sramSize 0 means no Save RAM.
    std::uint8_t map, type, romSize, sramSize;
    // Padded with spaces to the header's full 21 characters, because the test compares the whole
    // field.
    const char* title;
};

constexpr Sample kSamples[] = {
    {"lorom-sample.smc", 262144, 0x7FC0, 0x20, 0x02, 0x08, 0x01, "TAVRIN LOROM SAMPLE  "},
    {"hirom-sample.smc", 524288, 0xFFC0, 0x21, 0x02, 0x09, 0x03, "TAVRIN HIROM SAMPLE  "},
    {"plain-sample.smc", 1048576, 0x7FC0, 0x20, 0x00, 0x0A, 0x00, "TAVRIN PLAIN SAMPLE  "},
};

// Reads from the build folder, so the samples must have been built before the tests run.
std::vector<std::uint8_t> ReadSample(const char* name)
{
    return tavrin::testing::ReadFileBytes(std::filesystem::path(TAVRIN_BINARY_DIR) / "samples" /
                                          name);
}

// Low byte first: 0x00 followed by 0x80 gives 0x8000. The caller makes sure that offset + 1 is
// inside the image.
std::uint16_t Word(const std::vector<std::uint8_t>& rom, std::size_t offset)
{
    return static_cast<std::uint16_t>(rom[offset] | rom[offset + 1] << 8);
}

TEST(SampleGames, HeaderSitsAtTheMapsPlace)
{
    for (const auto& sample : kSamples)
    {
        SCOPED_TRACE(sample.file);
        const auto rom = ReadSample(sample.file);
        // ASSERT, since the reads below index the image without a range check, up to h + 0x3D for
        // the reset vector.
        ASSERT_EQ(rom.size(), sample.size);
        const std::size_t h = sample.header;
        EXPECT_EQ(std::string(rom.begin() + h, rom.begin() + h + 21), sample.title);
        EXPECT_EQ(rom[h + 0x15], sample.map);
        EXPECT_EQ(rom[h + 0x16], sample.type);
        EXPECT_EQ(rom[h + 0x17], sample.romSize);
        EXPECT_EQ(rom[h + 0x18], sample.sramSize);
        EXPECT_EQ(rom[h + 0x19], 0x01); // country
        EXPECT_EQ(rom[h + 0x1A], 0x00); // licensee

        // The reset vector leads to the entry the menu's shipped list names, in bank 0.
        EXPECT_EQ(Word(rom, h + 0x3C), 0x8000);
    }
}

TEST(SampleGames, HeaderFinderTakesTheBuiltPlaceWithAConsistentChecksum)
{
    using namespace tavrin::rom;
    for (const auto& sample : kSamples)
    {
        for (const HeaderRules* rules : {&kQuorvelRules, &kTessaloRules})
        {
            SCOPED_TRACE(testing::Message()
                         << sample.file << (rules == &kQuorvelRules ? " (Quorvel)" : " (Tessalo)"));
            // A new finder for each pair of file and rules, so no result carries over from an
            // earlier load.
            RomHeaderFinder finder(*rules);
            // The checks below read what this load left in the finder, so they make sense only
            // once the file is accepted.
            ASSERT_EQ(finder.LoadRomFile(std::filesystem::path(TAVRIN_BINARY_DIR) / "samples" /
                                         sample.file),
                      ExamineOutcome::Accepted);
            const RomHeaderInfo& info = finder.Info();
            EXPECT_EQ(info.m_nMapMode, sample.header == 0xFFC0 ? kMapModeHiRom : kMapModeLoRom);
            EXPECT_FALSE(info.m_bHasHeader);
            const Examination& seen = finder.LastExamination();
            // The stored pair must match what the finder computed from the image. The two words
            // are each other's bitwise inverse: a complement of 0x1234 goes with a checksum of
            // 0xEDCB.
            EXPECT_EQ(info.m_wComplement, seen.computedComplement);
            EXPECT_EQ(info.m_wChecksum,
                      static_cast<std::uint16_t>(seen.computedComplement ^ 0xFFFF));
            // Nothing implausible at the built place.
            EXPECT_EQ((sample.header == 0xFFC0 ? seen.hi : seen.lo).score, 0);
        }
    }
}

#ifdef TAVRIN_CLI
// The command-line tool's view of the same files, under both programs' rules.
TEST(SampleGames, RomInfoCommandReportsTheBuiltPlaceAndAConsistentPair)
{
    for (const auto& sample : kSamples)
    {
        for (const char* rules : {"quorvel", "tessalo"})
        {
            SCOPED_TRACE(testing::Message() << sample.file << " " << rules);
            // Single quotes keep the shell from splitting the tool's path or the sample's path at
            // spaces.
            const std::string command = std::string("'") + TAVRIN_CLI +
                                        "' rom-info --json --rules " + rules + " '" +
                                        TAVRIN_BINARY_DIR + "/samples/" + sample.file + "'";
            const tavrin::testing::ProgramRun run = tavrin::testing::RunProgram(command);
            const std::string& output = run.out;
            // A failed run does not stop here; if its output is not JSON, parse throws, which
            // GoogleTest also reports as a failure.
            EXPECT_EQ(run.status, 0) << output << run.err;
            const auto files = nlohmann::json::parse(output);
            // Checked before files[0], because indexing a const JSON array does no range check.
            ASSERT_EQ(files.size(), 1u) << output;
            EXPECT_EQ(files[0]["headerPlace"], sample.header == 0xFFC0 ? "HiROM" : "LoROM");
            EXPECT_EQ(files[0]["pairConsistent"], true) << output;
        }
    }
}
#endif

} // namespace
