// SPDX-License-Identifier: GPL-3.0-or-later
// ROMs taken out of archives and patched on the way in: each archive kind gives the plain
// file's bytes and examination, and hostile archives are refused within their bounds.
#include "archive_maker.h"
#include "patch_encoders.h"
#include "rom/rom_archive.h"
#include "rom/rom_header.h"
#include "rom/rom_source.h"
#include "rom_test_support.h"

#include <gtest/gtest.h>

namespace
{

using namespace tavrin::rom;
using namespace tavrin::rom::test;
using tavrin::testing::ArchiveKind;
using tavrin::testing::MakeArchive;

// Builds ROM images in memory, writes them to a temporary directory plain, archived or beside a
// patch, and checks what LoadRom returns for each. Successful loads are compared byte for byte
// with the source image, and in two of the tests their Reader also goes through RomHeaderFinder,
// since examination has to see the unpacked or patched bytes. Refused loads are told apart by
// CantOpen and by a fragment of the error text, which Contains looks for.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The title goes in before the checksum is sealed, because the header bytes count towards the sum.
// The seed also ends up in the title, so seed 2 gives "ARCHIVED 2" and images from different seeds
// can't be mistaken for each other.
std::vector<std::uint8_t> SealedLoRom(std::uint32_t seed)
{
    auto f = PatternFile(512 * 1024, seed);
    PutHeader(f, 0x7FC0, {.title = "ARCHIVED " + std::to_string(seed)});
    SealChecksum(f, 0x7FC0);
    return f;
}

constexpr ArchiveKind kKinds[] = {ArchiveKind::Zip, ArchiveKind::SevenZip, ArchiveKind::Gz,
                                  ArchiveKind::TarGz, ArchiveKind::TarXz};

TEST(RomSources, EachArchiveKindGivesThePlainFile)
{
    TempDir dir;
    const auto rom = SealedLoRom(1);
    const auto plain = dir.Write("Game (E).sfc", rom);
    // Examination of the plain file is the reference that every archive kind is compared with
    // below.
    RomHeaderFinder plainFinder(kQuorvelRules);
    LoadedRom plainRom = LoadRom(plain.string());
    ASSERT_TRUE(plainRom.Ok());
    EXPECT_FALSE(plainRom.Archived());
    EXPECT_TRUE(plainRom.Bytes().empty()) << "a plain file is read where it lies";
    ASSERT_EQ(plainFinder.LoadRomFile(plainRom.Reader()), ExamineOutcome::Accepted);

    for (ArchiveKind kind : kKinds)
    {
        const bool gz = kind == ArchiveKind::Gz;
        std::vector<tavrin::testing::ArchiveMemberSpec> members = {{"Game (E).sfc", rom}};
        // A gzip holds a single stream, so it gets the ROM alone. In the other kinds a text file
        // comes first, so a loader that simply took the first member would fail.
        if (!gz)
            members.insert(members.begin(), {"readme.txt", {'h', 'i'}});
        const std::string name =
            std::string(gz ? "Game (E).sfc" : "game") + tavrin::testing::ArchiveExtension(kind);
        const auto path = dir.Write(name, MakeArchive(kind, members));
        SCOPED_TRACE(name);

        LoadedRom loaded = LoadRom(path.string());
        ASSERT_TRUE(loaded.Ok()) << loaded.Error();
        EXPECT_TRUE(loaded.Archived());
        EXPECT_EQ(loaded.Name(), "Game (E).sfc");
        EXPECT_EQ(loaded.Location(), path.string() + ":Game (E).sfc");
        // The four-iterator form of std::equal also compares lengths, so a truncated or padded
        // result fails too.
        EXPECT_TRUE(
            std::equal(rom.begin(), rom.end(), loaded.Bytes().begin(), loaded.Bytes().end()));

        RomHeaderFinder finder(kQuorvelRules);
        ASSERT_EQ(finder.LoadRomFile(loaded.Reader()), ExamineOutcome::Accepted);
        EXPECT_STREQ(finder.Info().m_szTitle, plainFinder.Info().m_szTitle);
        EXPECT_EQ(finder.Info().m_dwRomSize, plainFinder.Info().m_dwRomSize);
        EXPECT_EQ(finder.LastExamination().computedComplement,
                  plainFinder.LastExamination().computedComplement);

        // Its location, as the plan keeps it, opens the same member again.
        LoadedRom again = LoadRom(loaded.Location());
        ASSERT_TRUE(again.Ok()) << again.Error();
        EXPECT_TRUE(std::equal(rom.begin(), rom.end(), again.Bytes().begin(), again.Bytes().end()));
    }

    // Zero blocks at its start make a gzip's contents look like an empty tar; it is the ROM.
    auto zeroed = rom;
    // 4096 bytes are eight 512-byte tar blocks, and two zero blocks already mark the end of a tar.
    // The header at 0x7FC0 is untouched, but the checksum no longer matches, so only the name and
    // bytes are checked here.
    std::fill_n(zeroed.begin(), 4096, 0);
    // The member is called "x", yet the expected name is "zeroed.sfc": for a gzip it comes from
    // the archive's file name without ".gz".
    const auto gz = dir.Write("zeroed.sfc.gz", MakeArchive(ArchiveKind::Gz, {{"x", zeroed}}));
    const LoadedRom z = LoadRom(gz.string());
    ASSERT_TRUE(z.Ok()) << z.Error();
    EXPECT_EQ(z.Name(), "zeroed.sfc");
    EXPECT_TRUE(std::equal(zeroed.begin(), zeroed.end(), z.Bytes().begin(), z.Bytes().end()));
}

TEST(RomSources, SeveralRomsAreNamedOrListed)
{
    TempDir dir;
    const auto a = SealedLoRom(2), b = SealedLoRom(3);
    const auto zip =
        dir.Write("set.zip", MakeArchive(ArchiveKind::Zip, {{"A.sfc", a}, {"disk 2/B (U).smc", b}}))
            .string();

    const LoadedRom refused = LoadRom(zip);
    EXPECT_FALSE(refused.Ok());
    // The archive itself opens; what fails is the choice between two ROMs, and callers can tell
    // these cases apart.
    EXPECT_FALSE(refused.CantOpen());
    EXPECT_TRUE(Contains(refused.Error(), "holds 2 ROMs")) << refused.Error();
    // The names are listed one to a line, indented by two spaces, with their folders, so each can
    // be used as the member part of a location.
    EXPECT_TRUE(Contains(refused.Error(), "\n  A.sfc\n  disk 2/B (U).smc")) << refused.Error();

    std::string error;
    EXPECT_EQ(ArchiveRomNames(zip, error), (std::vector<std::string>{"A.sfc", "disk 2/B (U).smc"}));
    EXPECT_TRUE(error.empty());

    struct Case
    {
        std::string member;
        const std::vector<std::uint8_t>* bytes; // nullptr: refused
        std::string name;
    };
    const Case cases[] = {
        {"A.sfc", &a, "A.sfc"},
        {"disk 2/B (U).smc", &b, "B (U).smc"},
        {"B (U).smc", &b, "B (U).smc"}, // the file name alone, when no other member has it
        {"C.sfc", nullptr, ""},
    };
    for (const Case& c : cases)
    {
        // A location is the archive's path, a colon and the member, the same form that Location()
        // returns.
        const LoadedRom r = LoadRom(zip + ":" + c.member);
        ASSERT_EQ(r.Ok(), c.bytes != nullptr) << c.member << ": " << r.Error();
        if (!c.bytes)
        {
            EXPECT_TRUE(Contains(r.Error(), "no member \"C.sfc\"")) << r.Error();
            continue;
        }
        EXPECT_EQ(r.Name(), c.name);
        EXPECT_TRUE(
            std::equal(c.bytes->begin(), c.bytes->end(), r.Bytes().begin(), r.Bytes().end()));
    }

    // A plain file is not split at a colon of its own name, and has no members.
    const auto colon = dir.Write("a:b.sfc", a).string();
    EXPECT_TRUE(LoadRom(colon).Ok());
    const auto plain = dir.Write("plain.sfc", a).string();
    // With no archive to look in, the whole string counts as a file that can't be opened, not as a
    // missing member.
    EXPECT_TRUE(LoadRom(plain + ":x").CantOpen());
    EXPECT_TRUE(LoadRom((dir.Path() / "missing.zip").string()).CantOpen());
}

TEST(RomSources, HostileArchivesAreRefusedWithinTheirBounds)
{
    TempDir dir;
    const auto rom = SealedLoRom(4);
    // One byte over the limit, to test the boundary itself.
    const std::vector<std::uint8_t> big(kMaxMemberBytes + 1, 0);
    auto bomb =
        MakeArchive(ArchiveKind::Zip, {{"bomb.sfc", std::vector<std::uint8_t>(8 << 20, 0)}});
    // The zip claims 1000 bytes for a member that unpacks to 8 MiB. Both figures are below the 64
    // MiB member limit, so that limit can't be what refuses it.
    tavrin::testing::SetZipDeclaredSizes(bomb, 1000);
    auto truncated = MakeArchive(ArchiveKind::Zip, {{"game.sfc", rom}});
    // A zip keeps its central directory at the end, so cutting the file in half loses it.
    truncated.resize(truncated.size() / 2);
    std::vector<tavrin::testing::ArchiveMemberSpec> padded;
    // Five members of 60 MiB each pass the member limit, but together they make 300 MiB, over the
    // 256 MiB total. The ROM comes last, behind all the padding.
    for (int i = 0; i < 5; ++i)
        padded.push_back(
            {"pad" + std::to_string(i) + ".bin", std::vector<std::uint8_t>(60 << 20, 0)});
    padded.push_back({"game.sfc", rom});
    std::vector<tavrin::testing::ArchiveMemberSpec> crowd;
    // The <= gives one member more than the limit: 4097 empty files for a limit of 4096.
    for (std::size_t i = 0; i <= kMaxArchiveMembers; ++i)
        crowd.push_back({"f" + std::to_string(i), {}});

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    const Case cases[] = {
        {"big.zip", MakeArchive(ArchiveKind::Zip, {{"big.sfc", big}}), "larger than 64 MiB"},
        {"big.sfc.gz", tavrin::testing::GzipOfZeros(kMaxMemberBytes + 1), "more than 64 MiB"},
        {"bomb.zip", bomb, "archive bomb"},
        {"padded.tar.gz", MakeArchive(ArchiveKind::TarGz, padded), "more than 256 MiB"},
        {"secret.zip", MakeArchive(ArchiveKind::Zip, {{"game.sfc", rom}}, {.passphrase = "pw"}),
         "is encrypted"},
        {"up.zip", MakeArchive(ArchiveKind::Zip, {{"../game.sfc", rom}}), "path out of"},
        {"root.tar.gz", MakeArchive(ArchiveKind::TarGz, {{"/tmp/game.sfc", rom}}), "path out of"},
        {"half.zip", truncated, "can't read the archive"},
        {"crowd.tar.gz", MakeArchive(ArchiveKind::TarGz, crowd), "more than 4096 members"},
    };
    for (const Case& c : cases)
    {
        const auto path = dir.Write(c.name, c.bytes);
        const LoadedRom r = LoadRom(path.string());
        EXPECT_FALSE(r.Ok()) << c.name;
        // Every one of these files exists and opens, so the refusal must not be reported as a file
        // that can't be opened.
        EXPECT_FALSE(r.CantOpen()) << c.name;
        EXPECT_TRUE(Contains(r.Error(), c.message)) << c.name << ": " << r.Error();
        EXPECT_TRUE(r.Bytes().empty()) << c.name;
    }
}

TEST(RomSources, PatchesApplyBeforeExamination)
{
    TempDir dir;
    const auto source = SealedLoRom(5);
    auto target = source;
    PutHeader(target, 0x7FC0, {.title = "TRANSLATED"});
    // The new title changes the sum, so the target is sealed again to be a consistent ROM in its
    // own right.
    SealChecksum(target, 0x7FC0);
    const auto plain = dir.Write("game.sfc", source).string();
    const auto zip =
        dir.Write("game.zip", MakeArchive(ArchiveKind::Zip, {{"game.sfc", source}})).string();
    const auto bps = dir.Write("fix.bps", tavrin::testing::EncodeBps(source, target));
    const auto ips = dir.Write("fix.ips", tavrin::testing::EncodeIps(source, target));

    for (const std::string& rom : {plain, zip})
    {
        for (const auto& patch : {bps, ips})
        {
            LoadedRom r = LoadRom(rom, patch);
            ASSERT_TRUE(r.Ok()) << rom << " " << patch << ": " << r.Error();
            EXPECT_TRUE(r.Patched());
            // Patched bytes are held in memory even when the ROM is a plain file, which otherwise
            // leaves Bytes() empty.
            EXPECT_TRUE(
                std::equal(target.begin(), target.end(), r.Bytes().begin(), r.Bytes().end()));
            RomHeaderFinder finder(kQuorvelRules);
            ASSERT_EQ(finder.LoadRomFile(r.Reader()), ExamineOutcome::Accepted);
            // The title keeps the header field's trailing spaces.
            EXPECT_STREQ(finder.Info().m_szTitle, "TRANSLATED           ");
        }
    }

    const auto other = dir.Write("other.sfc", SealedLoRom(6)).string();
    // A BPS patch carries a checksum of its source, so it can detect the wrong ROM. IPS has no
    // such check, which is why only the BPS patch is tried here.
    const LoadedRom refused = LoadRom(other, bps);
    EXPECT_FALSE(refused.Ok());
    EXPECT_TRUE(Contains(refused.Error(), "fix.bps: BPS patch: made for another ROM"))
        << refused.Error();
    const LoadedRom noPatch = LoadRom(plain, dir.Path() / "missing.ips");
    EXPECT_TRUE(Contains(noPatch.Error(), "can't open patch")) << noPatch.Error();
}

} // namespace
