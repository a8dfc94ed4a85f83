// SPDX-License-Identifier: GPL-3.0-or-later
// ROMs as users keep them, through the commands: archived ROMs report as the plain file does,
// tavrin patch writes the patched ROM, and rom-info -r walks a collection.
#include "archive_maker.h"
#include "patch_encoders.h"
#include "rom_test_support.h"
#include "run_tool.h"

#include <gtest/gtest.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace
{

using namespace tavrin::rom::test;
using nlohmann::json;
using tavrin::testing::ArchiveKind;
using tavrin::testing::MakeArchive;

using tavrin::cli::test::Contains;
using tavrin::cli::test::Tavrin;
using tavrin::cli::test::ToolRun;

// Checks the commands on ROMs kept in archives, changed by patches or gathered in folders. The
// reference is mostly another result: the report of the same ROM as a plain file, the intended
// target image, or a run on the single file. The images here are 256 KiB LoROM files whose seed
// varies the contents, sealed last because the header counts in the checksum. Apart from the
// fixture scan, which reads an existing folder, the tests work in temporary folders.
std::vector<std::uint8_t> Rom(std::uint32_t seed, const std::string& title)
{
    auto f = PatternFile(256 * 1024, seed);
    PutHeader(f, 0x7FC0, {.title = title, .sramSize = 0x01});
    SealChecksum(f, 0x7FC0);
    return f;
}

// Everything after the report's first line (the path).
std::string Body(const std::string& report)
{
    // The result starts with the newline itself. A report without one makes substr throw, so empty
    // output fails the test instead of comparing equal.
    return report.substr(report.find('\n'));
}

TEST(RomFilesCommands, ArchivedRomsReportAsThePlainFile)
{
    TempDir dir;
    const auto rom = Rom(11, "IN AN ARCHIVE");
    const auto plain = dir.Write("game.sfc", rom).string();
    const ToolRun expected = Tavrin({"rom-info", "--explain", plain});
    // Everything below is compared with this report, so the test stops if the plain file itself
    // fails.
    ASSERT_EQ(expected.status, 0) << expected.err;
    const ToolRun expectedJson = Tavrin({"rom-info", "--json", plain});

    for (ArchiveKind kind : {ArchiveKind::Zip, ArchiveKind::SevenZip, ArchiveKind::Gz})
    {
        const auto path =
            dir.Write(std::string("game.sfc") + tavrin::testing::ArchiveExtension(kind),
                      MakeArchive(kind, {{"game.sfc", rom}}))
                .string();
        const ToolRun r = Tavrin({"rom-info", "--explain", path});
        EXPECT_EQ(r.status, 0) << r.err;
        // The first line names the path, which has to differ; the rest must match exactly.
        EXPECT_EQ(Body(r.out), Body(expected.out)) << path;
        json row = json::parse(Tavrin({"rom-info", "--json", path}).out);
        // Parsed anew in each round because the erase below changes it.
        json want = json::parse(expectedJson.out);
        ASSERT_EQ(row.size(), 1u);
        // The path is the one key allowed to differ, so it is removed from both sides and any
        // other difference still shows.
        row[0].erase("file");
        want[0].erase("file");
        EXPECT_EQ(row, want) << path;
    }

    // Two ROMs: refused with the list, or one named.
    const auto set = dir.Write("set.zip", MakeArchive(ArchiveKind::Zip,
                                                      {{"a.sfc", rom}, {"b.sfc", Rom(12, "B")}}))
                         .string();
    // Without a member name the choice is ambiguous, and the command lists the names instead of
    // taking the first.
    const ToolRun refused = Tavrin({"rom-info", set});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(
        Contains(refused.err, "holds 2 ROMs; name one as ARCHIVE:MEMBER:\n  a.sfc\n  b.sfc"))
        << refused.err;
    // Member a.sfc holds the same bytes as the plain file and b.sfc has another seed and title, so
    // picking the wrong one would change the report.
    const ToolRun named = Tavrin({"rom-info", "--explain", set + ":a.sfc"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(Body(named.out), Body(expected.out));

    // An archived ROM is read-only.
    const auto before = ReadFileBytes(set);
    const ToolRun fix = Tavrin({"fix-checksum", set + ":a.sfc"});
    EXPECT_EQ(fix.status, 1);
    EXPECT_TRUE(Contains(fix.err, "read-only")) << fix.err;
    // The whole archive is compared, so even rewriting it with equal contents could show.
    EXPECT_EQ(ReadFileBytes(set), before);
}

TEST(RomFilesCommands, PatchWritesThePatchedRom)
{
    TempDir dir;
    const auto source = Rom(13, "ORIGINAL");
    auto target = source;
    PutHeader(target, 0x7FC0, {.title = "TRANSLATED", .sramSize = 0x01});
    // The target also grows by 32 KiB, from 262144 to 294912 bytes, so each format has to extend
    // the file as well as change bytes in it.
    target.resize(target.size() + 0x8000, 0xEA);
    // Sealed after the resize, since the added bytes count in the checksum.
    SealChecksum(target, 0x7FC0);
    const auto rom = dir.Write("game.sfc", source).string();
    const auto out = (dir.Path() / "out.sfc").string();
    using Encoder =
        tavrin::testing::Bytes (*)(std::span<const std::uint8_t>, std::span<const std::uint8_t>);
    // One function pointer type lets the three encoders share a table and the same checks.
    const std::pair<const char*, Encoder> formats[] = {{"fix.ips", tavrin::testing::EncodeIps},
                                                       {"fix.bps", tavrin::testing::EncodeBps},
                                                       {"fix.ups", tavrin::testing::EncodeUps}};
    for (const auto& [name, encode] : formats)
    {
        const auto patch = dir.Write(name, encode(source, target)).string();
        const ToolRun r = Tavrin({"patch", rom, patch, "-o", out});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(ReadFileBytes(out), target) << name;
    }

    // A patch for another ROM leaves the output as it was; the ROM itself may be the output.
    const auto foreign =
        dir.Write("foreign.bps", tavrin::testing::EncodeBps(Rom(14, "OTHER"), target)).string();
    const ToolRun refused = Tavrin({"patch", rom, foreign, "-o", out});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Contains(refused.err, "made for another ROM")) << refused.err;
    // The output still holds the target written by the last round of the loop.
    EXPECT_EQ(ReadFileBytes(out), target);
    // Comes after the other patch runs because it replaces the source ROM they read.
    const ToolRun inPlace = Tavrin({"patch", rom, (dir.Path() / "fix.bps").string(), "-o", rom});
    EXPECT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_EQ(ReadFileBytes(rom), target);

    // Leaving out the output or the patch is a usage error, so the files are not the cause of the
    // failure.
    EXPECT_EQ(Tavrin({"patch", rom, foreign}).status, 2);
    EXPECT_EQ(Tavrin({"patch", rom, "-o", out}).status, 2);
}

TEST(RomFilesCommands, CollectionScanOfTheFixtures)
{
    const std::filesystem::path fixtures = std::filesystem::path(TAVRIN_FIXTURES_DIR);
    std::vector<std::string> files;
    // The iterator throws on a missing folder; this test lets that case reach the clearer failure
    // below.
    if (std::filesystem::is_directory(fixtures))
        for (const auto& e : std::filesystem::recursive_directory_iterator(fixtures))
            if (e.is_regular_file() && e.path().extension() == ".sfc")
                files.push_back(e.path().string());
    // With no files the loop below would check nothing and the test would pass empty.
    if (files.empty())
        FAIL() << "no ROM files in " << fixtures;

    const ToolRun scan = Tavrin({"rom-info", "-r", "--json", fixtures.string()});
    const json rows = json::parse(scan.out); // throws, failing the test, unless valid JSON
    ASSERT_TRUE(rows.is_array());
    // The walk above counts .sfc files alone, while a scan also takes .smc files and archives.
    // Adding one of those to the fixtures would break this count.
    ASSERT_EQ(rows.size(), files.size());
    std::size_t accepted = 0, failed = 0;
    for (const json& row : rows)
    {
        const std::string file = row.at("file");
        EXPECT_NE(std::find(files.begin(), files.end(), file), files.end()) << file;
        // Each file is examined again on its own: its row must equal the one from the scan, and
        // its status and verdict feed the expected totals.
        const ToolRun one = Tavrin({"rom-info", "--json", file});
        const json single = json::parse(one.out);
        ASSERT_EQ(single.size(), 1u);
        EXPECT_EQ(row, single[0]) << file;
        // The comparison adds 1 for a failed file and 0 otherwise; a single failure is enough to
        // turn the scan's status to 1.
        failed += one.status != 0;
        accepted += single[0].at("ok") == true;
    }
    EXPECT_EQ(scan.status, failed ? 1 : 0);
    // ROMs and files are the same number here because each .sfc file holds one ROM.
    EXPECT_TRUE(Contains(scan.err,
                         std::to_string(files.size()) + " ROMs in " + std::to_string(files.size()) +
                             " files: " + std::to_string(accepted) + " accepted by Quorvel"))
        << scan.err;
}

TEST(RomFilesCommands, CollectionScanTakesArchivesAndTellsFailures)
{
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "sub" / "deeper");
    // The comma and the quotes in the title force the CSV output to quote and escape it.
    dir.Write("a.sfc", Rom(21, "A, \"QUOTED\""));
    dir.Write("sub/set.zip",
              MakeArchive(ArchiveKind::Zip, {{"b.sfc", Rom(22, "B")}, {"c.smc", Rom(23, "C")}}));
    // The member is made as "d", yet its row below reads d.sfc, the archive's own name without
    // .gz.
    dir.Write("sub/deeper/d.sfc.gz", MakeArchive(ArchiveKind::Gz, {{"d", Rom(24, "D")}}));
    // Starts with a ZIP signature and then breaks off, so it is taken for an archive that cannot
    // be read.
    dir.Write("sub/broken.zip", std::vector<std::uint8_t>{'P', 'K', 3, 4, 1, 2, 3});
    dir.Write("sub/bad.smc", NoHeaderFile());
    // Must be passed over: it gets no row and is not among the 5 files of the summary.
    dir.Write("notes.txt", std::vector<std::uint8_t>{'n'});

    const ToolRun text = Tavrin({"rom-info", "-r", dir.Path().string()});
    EXPECT_EQ(text.status, 1);
    const std::string root = dir.Path().string() + "/";
    std::vector<std::string> order;
    std::istringstream lines(text.out);
    for (std::string line; std::getline(lines, line);)
        order.push_back(line);
    ASSERT_EQ(order.size(), 8u) << text.out; // heading, 6 rows, summary
    // Files come in name order before the subfolders of their folder, which is why sub/deeper
    // follows sub/set.zip although "deeper" sorts before "set".
    const char* const paths[] = {"a.sfc",
                                 "sub/bad.smc",
                                 "sub/broken.zip",
                                 "sub/set.zip:b.sfc",
                                 "sub/set.zip:c.smc",
                                 "sub/deeper/d.sfc.gz:d.sfc"};
    // Index i + 1 skips the heading. Failed files keep their row too.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(order[i + 1].ends_with(root + paths[i])) << order[i + 1];
    // set.zip gives two ROMs and the broken archive counts as one, so 5 files make 6: 4 accepted,
    // 1 without a header and 1 unreadable.
    EXPECT_EQ(order[7], "6 ROMs in 5 files: 4 accepted by Quorvel (0 with a stale checksum pair), "
                        "1 without an acceptable header, 1 unreadable or refused");
    EXPECT_TRUE(Contains(text.err, "broken.zip: can't read the archive")) << text.err;

    const ToolRun csv = Tavrin({"rom-info", "-r", "--csv", dir.Path().string()});
    EXPECT_TRUE(csv.out.starts_with("path,title,map,size,sram,country,checksum,quorvel,error\n"));
    // The title has 11 characters and is padded with 10 spaces to the 21 of the header field. Its
    // quotes are doubled, and the line ends in a comma because the error column is empty.
    EXPECT_TRUE(Contains(csv.out, root + "a.sfc,\"A, \"\"QUOTED\"\"" + std::string(10, ' ') +
                                      "\",LoROM,262144,16 KiloBits,USA 'NTSC',ok,yes,\n"))
        << csv.out;
    // One heading and six rows: the summary line must not get into the CSV.
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 7);

    // A plain file given to -r is a failure while running, hence 1. The two lines below combine
    // options that do not go together, which is a usage error.
    EXPECT_EQ(Tavrin({"rom-info", "-r", (dir.Path() / "a.sfc").string()}).status, 1);
    EXPECT_EQ(Tavrin({"rom-info", "-r", "--json", "--csv", dir.Path().string()}).status, 2);
    EXPECT_EQ(Tavrin({"rom-info", "--csv", (dir.Path() / "a.sfc").string()}).status, 2);
}

} // namespace
