// SPDX-License-Identifier: GPL-3.0-or-later
#include "rom/rom_header.h"
#include "rom_test_support.h"
#include "run_tool.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace
{

using namespace tavrin::rom;
using namespace tavrin::rom::test;

using tavrin::cli::test::Contains;
using tavrin::cli::test::Tavrin;
using tavrin::cli::test::ToolRun;

// Runs rom-info and fix-checksum inside the test process and checks exit status, printed text and
// the bytes left on disk. The images are built in memory, written to a temporary folder and passed
// to Tavrin by path. The tests expect status 0 for success, 1 when a file fails and 2 for wrong
// usage. Counting newlines lets a test prove that a failure printed its one message and nothing
// more.
std::size_t Lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The image is 1 MiB behind a 512-byte copier header, so the internal header sits at 0x200 +
// 0x7FC0 = 0x81C0. Sealing comes last because the header bytes count in the checksum.
std::vector<std::uint8_t> GoodLoRom()
{
    auto f = PatternFile(kMiB + 512, 41);
    PutHeader(f, 512 + 0x7FC0, {.title = "CLI GOOD", .licensee = 0x33, .version = 3});
    SealChecksum(f, 512 + 0x7FC0);
    return f;
}

TEST(RomInfoCommand, ExaminesEveryFileAndFailsForTheBadOnes)
{
    TempDir dir;
    const auto good = dir.Write("good.smc", GoodLoRom()).string();
    const auto bad = dir.Write("bad.smc", NoHeaderFile()).string();
    const auto missing = (dir.Path() / "missing.smc").string();

    const auto folder = dir.Path().string();

    // The missing file comes first, so the later checks also show that one failure does not stop
    // the rest from being examined.
    const ToolRun r = Tavrin({"rom-info", "--explain", missing, good, bad, folder});
    EXPECT_EQ(r.status, 1);
    // One line per failed file, each with the system's reason where there is one.
    EXPECT_TRUE(Contains(r.err, missing + ": Can't open file! (No such file or directory)\n"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, folder + ": Can't open file! (Is a directory)\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, bad + ": Unknow file format! Or wrong ROM File!")) << r.err;
    // Three of the four paths fail, and the good one must add nothing to the error output.
    EXPECT_EQ(Lines(r.err), 3u) << r.err;
    EXPECT_FALSE(Contains(r.err, good)) << r.err;
    // The file offset counts the copier header while the size on disk leaves it out: 0x081C0
    // against exactly 1048576 bytes. Version byte 3 is shown as 1.003.
    for (const char* part :
         {"Game title:            CLI GOOD", "License:               Nintendo",
          "Game Version:          1.003", "Header place:          LoROM (file offset 0x081C0)",
          "Copier header:         yes", "ROM size on disk:      1048576 bytes",
          "Checksum pair:         consistent", "+5 map bit 0 (LoROM) at the HiROM place",
          "+1 ROM type 0x06 has no row", "+1 licensee code 0x02 has no row",
          "Chosen:                none: both candidates score 3 or more"})
        EXPECT_TRUE(Contains(r.out, part)) << part << "\n" << r.out;
}

TEST(RomInfoCommand, JsonAndRules)
{
    TempDir dir;
    auto bytes = PatternFile(kMiB, 43);
    PutHeader(bytes, 0x7FC0, {.romSize = 0x05}); // 256 Kbit: a row in Quorvel only, and stale
    const auto path = dir.Write("small-size.smc", bytes).string();

    const ToolRun q = Tavrin({"rom-info", "--json", path});
    // The checksum was never sealed, yet a stale pair alone does not make the command fail; it
    // shows only in pairConsistent.
    EXPECT_EQ(q.status, 0) << q.err;
    const auto quorvel = nlohmann::json::parse(q.out);
    // The lines below index element 0 of a const json, which is not bounds-checked, so the test
    // has to stop here on an empty array.
    ASSERT_EQ(quorvel.size(), 1u) << q.out;
    EXPECT_EQ(quorvel[0]["rules"], "quorvel");
    EXPECT_EQ(quorvel[0]["fields"]["romSize"], "256 KiloBits");
    EXPECT_EQ(quorvel[0]["pairConsistent"], false);
    EXPECT_FALSE(quorvel[0].contains("candidates")) << "only with --explain";

    // The same file under the other rules: code 0x05 has a text in one table and none in the
    // other.
    const ToolRun t = Tavrin({"rom-info", "--json", "--explain", "--rules", "tessalo", path});
    EXPECT_EQ(t.status, 0) << t.err;
    const auto tessalo = nlohmann::json::parse(t.out);
    ASSERT_EQ(tessalo.size(), 1u) << t.out;
    EXPECT_EQ(tessalo[0]["fields"]["romSize"], "Invalid rom size");
    // Reasons are gathered from all candidates, so the check does not depend on which header place
    // lists the point.
    std::vector<std::string> reasons;
    for (const auto& candidate : tessalo[0]["candidates"])
        for (const auto& point : candidate["points"])
            reasons.push_back(point["reason"]);
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), "ROM size code 0x05 has no row"),
              reasons.end())
        << t.out;

    // An unknown rule set and a missing file argument are both usage errors, hence 2 and not 1.
    EXPECT_EQ(Tavrin({"rom-info", "--rules", "windows", path}).status, 2);
    EXPECT_EQ(Tavrin({"rom-info"}).status, 2);
}

TEST(FixChecksumCommand, RepairsOnceAndRefusesWithoutAPlace)
{
    TempDir dir;
    // 2.5 MiB is not a power of two, so the checksum is more than a plain sum in which every byte
    // counts once.
    auto stale = PatternFile(2 * kMiB + kMiB / 2, 44);
    // Bit 0 of 0x21 is set, which matches a header at the HiROM place 0xFFC0.
    PutHeader(stale, 0xFFC0, {.makeup = 0x21});
    const auto path = dir.Write("stale.smc", stale).string();

    const ToolRun fixed = Tavrin({"fix-checksum", path});
    EXPECT_EQ(fixed.status, 0) << fixed.err;
    const auto after = ReadFileBytes(path);
    // The pair is stored low byte first, the complement at header offset 0x1C and the checksum at
    // 0x1E.
    const std::uint16_t complement = after[0xFFDC] | after[0xFFDD] << 8;
    // The reference can be taken from the repaired file, because the bytes of a consistent pair
    // add up to 0x1FE whatever its value.
    EXPECT_EQ(complement, ReferenceComplement(after));
    // The two words are bitwise inverses: a complement of 0x1234 needs a checksum of 0xEDCB.
    EXPECT_EQ(after[0xFFDE] | after[0xFFDF] << 8, complement ^ 0xFFFF);

    const ToolRun again = Tavrin({"fix-checksum", path});
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(Contains(again.out, "already correct")) << again.out;
    // Comparing the whole file shows that the second run changed nothing, beyond what its message
    // claims.
    EXPECT_EQ(ReadFileBytes(path), after);

    const auto badBytes = NoHeaderFile();
    const auto bad = dir.Write("bad.smc", badBytes).string();
    const ToolRun refused = Tavrin({"fix-checksum", bad});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Contains(refused.err, "Can't Detect LoROM/HiROM!")) << refused.err;
    EXPECT_EQ(Lines(refused.err), 1u) << refused.err;
    // A refusal must leave the file byte for byte as it was.
    EXPECT_EQ(ReadFileBytes(bad), badBytes);

    // An accepted place that holds no header (all zeros) is refused with the reason.
    const std::vector<std::uint8_t> zeros(kMiB, 0);
    const auto empty = dir.Write("zeros.smc", zeros).string();
    const ToolRun implausible = Tavrin({"fix-checksum", empty});
    EXPECT_EQ(implausible.status, 1);
    EXPECT_TRUE(Contains(implausible.err, "holds no plausible header")) << implausible.err;
    EXPECT_EQ(Lines(implausible.err), 1u) << implausible.err;
    EXPECT_EQ(ReadFileBytes(empty), zeros);

    // A file that cannot be read is reported once, as a read failure, not also as a failed write.
    const ToolRun missing = Tavrin({"fix-checksum", (dir.Path() / "missing.smc").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(Contains(missing.err, "Can't open file! (No such file or directory)"))
        << missing.err;
    EXPECT_EQ(Lines(missing.err), 1u) << missing.err;

    EXPECT_EQ(Tavrin({"fix-checksum"}).status, 2);
}

} // namespace
