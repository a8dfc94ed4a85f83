// SPDX-License-Identifier: GPL-3.0-or-later
#include "rom/rom_header.h"
#include "rom_test_support.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::rom
{
namespace
{

using test::HeaderBytes;
using test::NoHeaderFile;
using test::PatternFile;
using test::PutHeader;
using test::ReadFileBytes;
using test::ReferenceComplement;
using test::SealChecksum;
using test::TempDir;

// Every call the decoder makes on its window, in order.
class RecordingSink : public HeaderFieldSink
{
public:
    // The log keeps the order of calls as field numbers, while the map keeps the latest text of
    // each field. Tests compare the log to check the sequence and the map to check the content.
    void ShowField(HeaderField field, std::string_view text) override
    {
        log.push_back("field " + std::to_string(static_cast<int>(field)));
        fields[field] = std::string(text);
    }
    // Leaves fixCrcEnabled as it was, so a test can see that clearing the fields does not itself
    // switch the button.
    void ClearHeaderFields() override
    {
        log.push_back("clear");
        fields.clear();
    }
    void EnableFixCrc(bool enable) override
    {
        log.push_back(enable ? "fix on" : "fix off");
        fixCrcEnabled = enable;
    }
    // Stores a copy of the text, since a string_view need not outlive the call.
    void ShowMessage(std::string_view text) override
    {
        log.push_back("message");
        messages.emplace_back(text);
    }

    std::vector<std::string> log;
    std::map<HeaderField, std::string> fields;
    std::vector<std::string> messages;
    bool fixCrcEnabled = false;
};

// Builds the bytes of one header place as DecodeHeader takes them. PutHeader pads a short title
// with spaces, cuts a long one at 21 bytes and works on a vector, hence the copy into the array.
std::array<std::uint8_t, kHeaderCandidateBytes> Candidate(const HeaderBytes& h)
{
    std::vector<std::uint8_t> bytes(kHeaderCandidateBytes);
    PutHeader(bytes, 0, h);
    std::array<std::uint8_t, kHeaderCandidateBytes> c{};
    std::copy(bytes.begin(), bytes.end(), c.begin());
    return c;
}

constexpr std::uint16_t kComputed = 0x1234; // the complement the candidates are checked against

// Changes a single byte of a header that otherwise scores 0, so the score is the penalty of that
// byte alone. ROM size 1 is where the rules part: Quorvel's table has a row for it and scores 0,
// Tessalo's misses and scores 1.
TEST(DecodeHeader, EachCodedFieldHitsOrMissesAsItsTableSays)
{
    struct Case
    {
        const char* what;
        std::size_t at;
        std::uint8_t code;
        HeaderField field;
        const char* quorvelText;
        int quorvelScore;
        const char* tessaloText;
        int tessaloScore;
    };
    // In the makeup byte, bits 4 and 5 are the speed key and bit 0 is the map key. 0x10 gives
    // speed 1 and map 0; 0x31 gives speed 3 and map 1, and that map bit costs 5 at the LoROM
    // place.
    const Case cases[] = {
        {"ROM size 7", 0x17, 7, HeaderField::RomSize, "Invalid rom size", 1, "Invalid rom size", 1},
        {"ROM size 0", 0x17, 0, HeaderField::RomSize, "Invalid rom size", 0, "Invalid rom size", 0},
        {"ROM size 1", 0x17, 1, HeaderField::RomSize, "16 KiloBits", 0, "Invalid rom size", 1},
        {"ROM size 2", 0x17, 2, HeaderField::RomSize, "32 KiloBits", 0, "Invalid rom size", 1},
        {"ROM size 3", 0x17, 3, HeaderField::RomSize, "64 KiloBits", 0, "Invalid rom size", 1},
        {"ROM size 4", 0x17, 4, HeaderField::RomSize, "128 KiloBits", 0, "Invalid rom size", 1},
        {"ROM size 5", 0x17, 5, HeaderField::RomSize, "256 KiloBits", 0, "Invalid rom size", 1},
        {"ROM size 6", 0x17, 6, HeaderField::RomSize, "512 KiloBits", 0, "Invalid rom size", 1},
        {"ROM size 0x0E", 0x17, 0x0E, HeaderField::RomSize, "Invalid rom size", 1,
         "Invalid rom size", 1},
        {"ROM type 0x06", 0x16, 0x06, HeaderField::RomType, "ROM and DSP2 chip", 1,
         "ROM and DSP2 chip", 1},
        {"ROM type 0x45", 0x16, 0x45, HeaderField::RomType, "ROM, RAM and SA1 chip", 0,
         "ROM, RAM and SA1 chip", 0},
        {"SRAM 8", 0x18, 8, HeaderField::SramSize, "(none)", 1, "(none)", 1},
        {"country 0x0E", 0x19, 0x0E, HeaderField::Country, "Unknown country", 1, "Unknown country",
         1},
        {"licensee 0", 0x1A, 0x00, HeaderField::License, "No valid licence", 0, "No valid licence",
         0},
        {"licensee 2", 0x1A, 0x02, HeaderField::License, "No valid licence", 1, "No valid licence",
         1},
        {"licensee 0x33", 0x1A, 0x33, HeaderField::License, "Nintendo", 0, "Nintendo", 0},
        {"speed 0b01", 0x15, 0x10, HeaderField::RomMakeup, "Unknown, LoROM (32kb banks)", 0,
         "Unknown, LoROM (32kb banks)", 0},
        {"map bit 1 at the LoROM place", 0x15, 0x31, HeaderField::RomMakeup,
         "FastROM (120ns), HiROM (64kb banks)", 5, "FastROM (120ns), HiROM (64kb banks)", 5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        HeaderBytes h;
        // A matching complement keeps the point for a stale one out of the score.
        h.complement = kComputed;
        auto cand = Candidate(h);
        // The raw byte is replaced after the header is built, which lets one loop serve all the
        // fields.
        cand[c.at] = c.code;
        for (const auto* rules : {&kQuorvelRules, &kTessaloRules})
        {
            SCOPED_TRACE(std::string(rules->name));
            const bool quorvel = rules == &kQuorvelRules;
            RecordingSink sink;
            RomHeaderFinder finder(*rules, &sink);
            // The first flag is false for the LoROM place, the second false for a pass that shows
            // its fields.
            EXPECT_EQ(finder.DecodeHeader(cand, kComputed, false, false),
                      quorvel ? c.quorvelScore : c.tessaloScore);
            // Indexing the map adds an empty text for a field that was not shown, so a missing
            // call fails the comparison too.
            EXPECT_EQ(sink.fields[c.field], quorvel ? c.quorvelText : c.tessaloText);
        }
    }
}

// A window sizes each field for its sample texts: whatever a coded byte decodes to under either
// rules must be among them, and the free-form fields no longer than the widest sample.
TEST(HeaderFieldSampleTexts, HoldEveryTextTheDecoderShows)
{
    struct Coded
    {
        std::size_t at;
        HeaderField field;
    };
    const Coded coded[] = {
        {0x15, HeaderField::RomMakeup}, {0x16, HeaderField::RomType}, {0x17, HeaderField::RomSize},
        {0x18, HeaderField::SramSize},  {0x19, HeaderField::Country}, {0x1A, HeaderField::License},
    };
    auto longest = [](const std::vector<std::string>& texts)
    {
        std::size_t n = 0;
        for (const std::string& t : texts)
            n = std::max(n, t.size());
        return n;
    };
    for (const auto* rules : {&kQuorvelRules, &kTessaloRules})
    {
        SCOPED_TRACE(std::string(rules->name));
        for (const Coded& c : coded)
        {
            const std::vector<std::string> samples = HeaderFieldSampleTexts(c.field, *rules);
            // All 256 values are tried, including codes that miss, so the fallback texts have to
            // be among the samples as well.
            for (int code = 0; code < 256; ++code)
            {
                auto cand = Candidate(HeaderBytes{});
                cand[c.at] = static_cast<std::uint8_t>(code);
                RecordingSink sink;
                RomHeaderFinder(*rules, &sink).DecodeHeader(cand, kComputed, false, false);
                EXPECT_NE(std::find(samples.begin(), samples.end(), sink.fields[c.field]),
                          samples.end())
                    << "field at " << c.at << " code " << code << ": " << sink.fields[c.field];
            }
        }
        // The free-form fields have no table to walk. They are filled to their limits instead,
        // with a full title and the highest version, complement and checksum, and compared by
        // number of characters.
        HeaderBytes widest;
        widest.title = std::string(kTitleBytes, 'M');
        widest.version = 0xFF;
        widest.complement = 0xFFFF;
        widest.checksum = 0xFFFF;
        RecordingSink sink;
        RomHeaderFinder(*rules, &sink).DecodeHeader(Candidate(widest), 0xFFFF, false, false);
        for (const HeaderField field : {HeaderField::Title, HeaderField::Version,
                                        HeaderField::InverseChecksum, HeaderField::Checksum})
        {
            if (!sink.fields.contains(field))
                continue; // Quorvel shows no checksum fields
            EXPECT_LE(sink.fields[field].size(), longest(HeaderFieldSampleTexts(field, *rules)))
                << static_cast<int>(field);
        }
        // Digits differ in width: a checksum sample of each one.
        EXPECT_EQ(HeaderFieldSampleTexts(HeaderField::Checksum, *rules).size(), 16u);
    }
}

// Follows one header into the record and onto the window, then decodes twice more, to tell a quiet
// pass from one that shows its fields.
TEST(DecodeHeader, FillsTheRecordFromTheCandidate)
{
    HeaderBytes h;
    h.title = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"; // longer than the field: cut at 21
    h.makeup = 0x31;
    h.romType = 0xF6;
    h.sramSize = 0x09;
    h.version = 12;
    h.complement = 0xBEEF;
    h.checksum = 0x4110;
    RecordingSink sink;
    RomHeaderFinder finder(kTessaloRules, &sink);
    // Stored complement differs (+1), SRAM code 9 misses (+1), HiROM map bit at the LoROM place
    // (+5).
    EXPECT_EQ(finder.DecodeHeader(Candidate(h), kComputed, false, false), 7);
    // Refers to the finder's own record, not a copy.
    const auto& info = finder.Info();
    EXPECT_STREQ(info.m_szTitle, "ABCDEFGHIJKLMNOPQRSTU");
    EXPECT_EQ(info.m_nRomType, 0xF6);
    // Code 0xF6 hits row 9 directly. A miss would show the same text, so the row number alone does
    // not tell them apart.
    EXPECT_EQ(info.m_RomTypeText.nRow, 9);
    EXPECT_STREQ(info.m_RomTypeText.szText, "ROM and DSP2 chip");
    // A code that misses is kept as it was read; only the kilobits and the text fall back, to 0
    // and row 0.
    EXPECT_EQ(info.m_nSramCode, 9);
    EXPECT_EQ(info.m_wSramKbit, 0);
    EXPECT_EQ(info.m_SramText.nRow, 0);
    // 0x31 holds speed bits 3 and map bit 1, and both tables have the row at the index of the key.
    EXPECT_EQ(info.m_SpeedText.nRow, 3);
    EXPECT_EQ(info.m_MapText.nRow, 1);
    EXPECT_EQ(info.m_CountryText.nRow, 1);
    // The version byte becomes three decimal digits after "1.", so 12 reads "1.012".
    EXPECT_STREQ(info.m_szVersion, "1.012");
    EXPECT_EQ(info.m_wComplement, 0xBEEF);
    EXPECT_EQ(info.m_wChecksum, 0x4110);
    EXPECT_EQ(sink.fields[HeaderField::Version], "1.012");
    // Stored value first, computed value second. The computed checksum is the complement with all
    // bits flipped: 0x1234 gives 0xEDCB.
    EXPECT_EQ(sink.fields[HeaderField::InverseChecksum], "0xBEEF::0x1234");
    EXPECT_EQ(sink.fields[HeaderField::Checksum], "0x4110::0xEDCB");
    // The stored complement differs from the computed one, so there is something to repair.
    EXPECT_TRUE(sink.fixCrcEnabled);

    // An embedded NUL ends the title; a quiet pass keeps the version text and shows nothing.
    h.title = std::string("AB\0CD", 5);
    h.version = 0;
    // Emptied so that a single call from the quiet pass would show up in the log.
    sink.log.clear();
    // The quiet pass still fills in the title; the version text changes only with the next pass
    // that shows fields, where version 0 reads "1.000".
    finder.DecodeHeader(Candidate(h), kComputed, false, true);
    EXPECT_STREQ(finder.Info().m_szTitle, "AB");
    EXPECT_STREQ(finder.Info().m_szVersion, "1.012");
    EXPECT_TRUE(sink.log.empty());
    finder.DecodeHeader(Candidate(h), kComputed, false, false);
    EXPECT_STREQ(finder.Info().m_szVersion, "1.000");
}

// What one rule set should make of a file. The map mode is 0 for LoROM and 1 for HiROM.
struct Choice
{
    bool valid;
    std::uint8_t mapMode;
    // A place that holds only pattern bytes gets -1, since its score is a by-product of the
    // pattern.
    int loScore; // -1: not checked
    int hiScore;
};

struct PlaceCase
{
    const char* what;
    // A function instead of the bytes, so that a file is built when its case runs and the images
    // are not all held at once.
    std::vector<std::uint8_t> (*make)();
    Choice quorvel;
    Choice tessalo;
};

// Accepted at the LoROM place with score 0: the codes hit, the map bit fits and the complement is
// right.
std::vector<std::uint8_t> LoRomFile()
{
    auto f = PatternFile(kMiB, 11);
    PutHeader(f, 0x7FC0, {});
    // Sealing comes last because the sum covers the header too. Writing the final pair does not
    // disturb that sum: a value and its inverse have bytes that add up to 510, the same as the
    // 0x0000 and 0xFFFF they replace.
    SealChecksum(f, 0x7FC0);
    return f;
}

std::vector<std::uint8_t> HiRomFile()
{
    auto f = PatternFile(kMiB, 12);
    // Bit 0 of the makeup byte must be set here; the default 0x20 would cost 5 at the HiROM place.
    PutHeader(f, 0xFFC0, {.makeup = 0x31});
    SealChecksum(f, 0xFFC0);
    return f;
}

std::vector<std::uint8_t> CopierHeader512File()
{
    // The 512 bytes left over modulo 1024 mark a copier header, so the place moves from 0x7FC0 to
    // 0x81C0.
    auto f = PatternFile(kMiB + 512, 13);
    PutHeader(f, 512 + 0x7FC0, {});
    SealChecksum(f, 512 + 0x7FC0);
    return f;
}

std::vector<std::uint8_t> CopierHeader100File()
{
    // A leftover of 100 bytes still counts as a copier header of 512. The HiROM header therefore
    // goes to 0x101C0, and the image is 412 bytes short of 1 MiB.
    auto f = PatternFile(kMiB + 100, 14);
    PutHeader(f, 512 + 0xFFC0, {.makeup = 0x21});
    SealChecksum(f, 512 + 0xFFC0);
    return f;
}

// The only penalty on either side is the stale complement, which gives the tie that must go to
// HiROM.
std::vector<std::uint8_t> EqualScoresFile()
{
    auto f = PatternFile(kMiB, 15);
    PutHeader(f, 0x7FC0, {.makeup = 0x20}); // both stale: 1 each
    PutHeader(f, 0xFFC0, {.makeup = 0x21});
    return f;
}

std::vector<std::uint8_t> MapBitAtWrongPlaceFile()
{
    auto f = PatternFile(kMiB, 16);
    PutHeader(f, 0xFFC0, {.makeup = 0x21, .romType = 0x06}); // a miss and stale: 2
    PutHeader(f, 0x7FC0, {.makeup = 0x21});                  // HiROM map bit at the LoROM place
    // Sealed after both headers are in place, so the LoROM complement is right and the score of 5
    // comes from the map bit alone. The HiROM header, with 2 points, wins although its checksum is
    // stale.
    SealChecksum(f, 0x7FC0);
    return f;
}

std::vector<std::uint8_t> StaleChecksumFile()
{
    // The header keeps its default pair, which does not fit the pattern, so one point is lost and
    // the place is still accepted.
    auto f = PatternFile(kMiB, 17);
    PutHeader(f, 0x7FC0, {});
    return f;
}

// Zeros sum to 0, so the computed complement is 0xFFFF while the stored one is 0. That costs one
// point at both places, and the clear map bit adds 5 at the HiROM place.
std::vector<std::uint8_t> ZeroFile()
{
    // Every code 0 hits row 0 in both places; only the complement (and in Quorvel the map bit
    // at the HiROM place) scores.
    return std::vector<std::uint8_t>(kMiB, 0);
}

// Loads each made-up file under both rule sets and checks the scores, the choice and the record
// that is left behind.
TEST(LoadRomFile, ChoosesTheHeaderPlaceByScore)
{
    // In the last case three codes miss at each place and the complement is stale, which makes 4
    // points: ROM type, country and licensee at the LoROM place; ROM size, SRAM size and country
    // at the HiROM place. A score of 4 is already too high to be accepted.
    const PlaceCase cases[] = {
        {"LoROM place", LoRomFile, {true, 0, 0, -1}, {true, 0, 0, -1}},
        {"HiROM place", HiRomFile, {true, 1, -1, 0}, {true, 1, -1, 0}},
        {"copier header, 1 MiB + 512", CopierHeader512File, {true, 0, 0, -1}, {true, 0, 0, -1}},
        {"copier header, 1 MiB + 100", CopierHeader100File, {true, 1, -1, 0}, {true, 1, -1, 0}},
        {"equal scores choose HiROM", EqualScoresFile, {true, 1, 1, 1}, {true, 1, 1, 1}},
        {"map bit disagreeing with the place",
         MapBitAtWrongPlaceFile,
         {true, 1, 5, 2},
         {true, 1, 5, 2}},
        {"stale checksum scores 1", StaleChecksumFile, {true, 0, 1, -1}, {true, 0, 1, -1}},
        {"all zero", ZeroFile, {true, 0, 1, 6}, {true, 0, 1, 6}},
        {"no acceptable header",
         NoHeaderFile,
         {false, kMapModeUnknown, 4, 4},
         {false, kMapModeUnknown, 4, 4}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto file = c.make();
        for (const auto* rules : {&kQuorvelRules, &kTessaloRules})
        {
            SCOPED_TRACE(std::string(rules->name));
            const Choice& want = rules == &kQuorvelRules ? c.quorvel : c.tessalo;
            MemoryRomReader reader(file);
            RomHeaderFinder finder(*rules);
            const auto outcome = finder.LoadRomFile(reader);
            const auto& info = finder.Info();
            EXPECT_EQ(outcome,
                      want.valid ? ExamineOutcome::Accepted : ExamineOutcome::NoAcceptableHeader);
            EXPECT_EQ(info.m_bValid, want.valid);
            EXPECT_EQ(info.m_nMapMode, want.mapMode);
            if (want.loScore >= 0)
            {
                EXPECT_EQ(finder.LastExamination().lo.score, want.loScore);
            }
            if (want.hiScore >= 0)
            {
                EXPECT_EQ(finder.LastExamination().hi.score, want.hiScore);
            }
            EXPECT_EQ(finder.LastExamination().computedComplement, ReferenceComplement(file));
            EXPECT_EQ(info.m_bHasHeader, file.size() % 1024 != 0);
            // The file length is rounded down to whole KiB without taking off a full copier
            // header, so 1 MiB + 100 is reported as 1 MiB.
            EXPECT_EQ(info.m_dwRomSize, file.size() / 1024 * 1024);
            if (want.valid)
            {
                // The record describes the chosen candidate, read at the copier-header offset.
                const std::size_t at =
                    (file.size() % 1024 ? 512 : 0) + (want.mapMode ? 0xFFC0 : 0x7FC0);
                // Both places are examined, so this checks that the record ends up with the chosen
                // one and not simply the last one read. All 21 bytes are compared, padding
                // included.
                EXPECT_EQ(std::memcmp(info.m_szTitle, &file[at], 21), 0);
                EXPECT_EQ(info.m_wComplement, file[at + 0x1C] | file[at + 0x1D] << 8);
            }
        }
    }
}

// The HiROM place lies outside these files, so both programs choose LoROM anyway. The difference
// to look for is the flag that says whether the rule was applied.
TEST(LoadRomFile, SmallFileRuleIsQuorvelsOnly)
{
    // 0x8000 is a bare 32 KiB image and 0x8200 adds a copier header of 512 bytes. 0x8201 is one
    // byte longer, with its header at the same 0x81C0.
    for (std::size_t length : {std::size_t{0x8000}, std::size_t{0x8200}, std::size_t{0x8201}})
    {
        SCOPED_TRACE("length " + std::to_string(length));
        auto file = PatternFile(length, 19);
        const std::size_t at = (length % 1024 ? 512 : 0) + 0x7FC0;
        PutHeader(file, at, {});
        SealChecksum(file, at);
        for (const auto* rules : {&kQuorvelRules, &kTessaloRules})
        {
            SCOPED_TRACE(std::string(rules->name));
            MemoryRomReader reader(file);
            RomHeaderFinder finder(*rules);
            EXPECT_EQ(finder.LoadRomFile(reader), ExamineOutcome::Accepted);
            EXPECT_EQ(finder.Info().m_nMapMode, kMapModeLoRom);
            EXPECT_EQ(finder.LastExamination().smallFileRuleApplied,
                      rules == &kQuorvelRules && length <= kSmallFileMaxBytes);
            // The HiROM candidate lies past the end of these files.
            EXPECT_GE(finder.LastExamination().hi.score, kUnacceptableScore);
        }
    }
}

// Comparing the whole log shows that scoring the two places stays quiet: a second display pass
// would repeat the field numbers.
TEST(LoadRomFile, ShowsOneDisplayPassOrClearsTheFields)
{
    const auto good = LoRomFile();
    const auto bad = NoHeaderFile();
    const std::vector<std::string> fields8 = {"field 0", "field 1", "field 2", "field 3",
                                              "field 4", "field 5", "field 6", "field 7"};
    auto tessalo = fields8;
    // Tessalo shows two more fields and sets the button between them. It is switched off here
    // because the file is sealed.
    tessalo.insert(tessalo.end(), {"field 8", "fix off", "field 9"});
    {
        RecordingSink sink;
        RomHeaderFinder finder(kQuorvelRules, &sink);
        MemoryRomReader r(good);
        finder.LoadRomFile(r);
        EXPECT_EQ(sink.log, fields8);
        EXPECT_EQ(sink.fields[HeaderField::RomMakeup], "FastROM (150ns), LoROM (32kb banks)");
        EXPECT_EQ(sink.fields[HeaderField::RomSize], "8 MegaBits");
        sink.log.clear();
        // The same finder and sink go on, so this checks that fields shown for the last file are
        // cleared.
        MemoryRomReader rb(bad);
        finder.LoadRomFile(rb);
        // Under Quorvel's rules a failed load clears the fields without a message; under Tessalo's
        // a message follows.
        EXPECT_EQ(sink.log, std::vector<std::string>{"clear"});
        sink.log.clear();
        finder.LoadRomFile("/nonexistent/rom.smc");
        EXPECT_EQ(sink.log, std::vector<std::string>{"clear"});
    }
    {
        RecordingSink sink;
        RomHeaderFinder finder(kTessaloRules, &sink);
        MemoryRomReader r(good);
        finder.LoadRomFile(r);
        EXPECT_EQ(sink.log, tessalo);
        const auto& inv = sink.fields[HeaderField::InverseChecksum];
        // The text has the form stored::computed, with six characters, two colons and six
        // characters, so equal halves mean that the stored complement is right.
        EXPECT_EQ(inv.substr(0, 6), inv.substr(8)) << inv;
        sink.log.clear();
        MemoryRomReader rb(bad);
        finder.LoadRomFile(rb);
        EXPECT_EQ(sink.log, (std::vector<std::string>{"clear", "message"}));
        sink.log.clear();
        finder.LoadRomFile("/nonexistent/rom.smc");
        EXPECT_EQ(sink.log, (std::vector<std::string>{"clear", "message"}));
        EXPECT_EQ(sink.messages, (std::vector<std::string>{std::string(kUnknownFormatMessage),
                                                           std::string(kCantOpenFileMessage)}));
    }
}

// Uses one finder for a series of files, because some values outlive a failed load and others are
// replaced.
TEST(LoadRomFile, RecordStateAcrossExaminations)
{
    TempDir dir;
    RomHeaderFinder finder(kQuorvelRules);
    // Bound once to the finder's record, so the checks below see what each load leaves in it.
    const auto& info = finder.Info();
    EXPECT_EQ(info.m_nMapMode, kMapModeUnknown);
    EXPECT_FALSE(info.m_bValid);
    EXPECT_EQ(info.m_nRomType, 0);
    EXPECT_FALSE(info.m_bHasHeader);
    EXPECT_STREQ(info.m_szTitle, "");
    EXPECT_EQ(info.m_dwRomSize, 0u);
    EXPECT_STREQ(info.m_szVersion, "");
    EXPECT_EQ(finder.LastExamination().outcome, ExamineOutcome::NotExamined);

    // Version 5 and the title "GOOD" mark what this file leaves behind, so later checks can
    // recognise it.
    auto good = PatternFile(kMiB, 21);
    PutHeader(good, 0x7FC0, {.title = "GOOD", .version = 5});
    SealChecksum(good, 0x7FC0);
    ASSERT_EQ(finder.LoadRomFile(dir.Write("good.smc", good)), ExamineOutcome::Accepted);
    EXPECT_STREQ(info.m_szVersion, "1.005");
    EXPECT_FALSE(info.m_bHasHeader);

    // No acceptable candidate: the HiROM-place candidate's values, this file's size, the old
    // version text.
    auto bad = PatternFile(kMiB + 512, 22);
    // Three misses and a stale complement give 4 points here, and the header below gets 4 as well,
    // so neither place is accepted.
    PutHeader(bad, 512 + 0x7FC0, {.title = "LO", .romType = 0x06, .country = 0x20, .licensee = 2});
    PutHeader(bad, 512 + 0xFFC0,
              {.title = "HI",
               .makeup = 0x21,
               .romSize = 7,
               .sramSize = 8,
               .country = 0x0E,
               .version = 9});
    ASSERT_EQ(finder.LoadRomFile(dir.Write("bad.smc", bad)), ExamineOutcome::NoAcceptableHeader);
    EXPECT_EQ(info.m_nMapMode, kMapModeUnknown);
    EXPECT_FALSE(info.m_bValid);
    EXPECT_TRUE(info.m_bHasHeader);
    // The extra 512 bytes are the copier header, which rounding down to whole KiB leaves out.
    EXPECT_EQ(info.m_dwRomSize, kMiB);
    // The title is padded with spaces to 21 characters, so only its start is compared.
    EXPECT_EQ(std::string(info.m_szTitle).substr(0, 2), "HI");
    EXPECT_EQ(info.m_nSramCode, 8);
    // The failed file has version 9, but it was never shown, so the text from the good file stays.
    EXPECT_STREQ(info.m_szVersion, "1.005");

    // A failure to open changes only the place and the valid flag.
    ASSERT_EQ(finder.LoadRomFile(dir.Path() / "good.smc"), ExamineOutcome::Accepted);
    // The good file is loaded again first, so that the values checked below can be told from those
    // of the bad one.
    ASSERT_EQ(finder.LoadRomFile(dir.Path() / "missing.smc"), ExamineOutcome::CantOpen);
    EXPECT_EQ(info.m_nMapMode, kMapModeUnknown);
    EXPECT_FALSE(info.m_bValid);
    EXPECT_EQ(std::string(info.m_szTitle).substr(0, 4), "GOOD");
    EXPECT_STREQ(info.m_szVersion, "1.005");
    EXPECT_EQ(info.m_dwRomSize, kMiB);
    EXPECT_STREQ(info.m_RomSizeText.szText, "8 MegaBits");

    // A copier-header file, then one without.
    ASSERT_EQ(finder.LoadRomFile(dir.Write("bad.smc", bad)), ExamineOutcome::NoAcceptableHeader);
    EXPECT_TRUE(info.m_bHasHeader);
    ASSERT_EQ(finder.LoadRomFile(dir.Path() / "good.smc"), ExamineOutcome::Accepted);
    // The flag has to be reset by a file without a copier header, not merely set by one that has
    // it.
    EXPECT_FALSE(info.m_bHasHeader);
}

// Writes files whose lengths lie around the ends of the two places, with and without a copier
// header, and loads them under both rule sets.
TEST(LoadRomFile, BadInputNeverReadsPastTheFile)
{
    TempDir dir;
    const std::size_t lengths[] = {
        0,      1,      100,    511,    512,    513,    1023,         1024,    0x7FE3,     0x7FE4,
        0x8000, 0x81E3, 0x8200, 0x8201, 0xFFE3, 0xFFE4, 0x10000 + 37, 0x101E3, kMiB + 1023};
    for (std::size_t length : lengths)
    {
        SCOPED_TRACE("length " + std::to_string(length));
        const auto bytes = PatternFile(length, static_cast<std::uint32_t>(length));
        const auto path = dir.Write("f.smc", bytes);
        const std::uint64_t h = length % 1024 ? 512 : 0;
        for (const auto* rules : {&kQuorvelRules, &kTessaloRules})
        {
            RomHeaderFinder finder(*rules);
            const auto outcome = finder.LoadRomFile(path);
            // Even an empty file counts as opened; it fails later, for want of a header.
            EXPECT_NE(outcome, ExamineOutcome::CantOpen);
            EXPECT_EQ(finder.Info().m_bHasHeader, h != 0);
            EXPECT_EQ(finder.LastExamination().computedComplement, ReferenceComplement(bytes));
            for (const auto& [cand, place] : {std::pair{&finder.LastExamination().lo, 0x7FC0},
                                              std::pair{&finder.LastExamination().hi, 0xFFC0}})
            {
                // The end of a place includes the copier header's 512 bytes, so a file can be long
                // enough for a bare image and still be cut short.
                if (h + place + kHeaderCandidateBytes > length)
                {
                    EXPECT_GE(cand->score, kUnacceptableScore) << "cut-short candidate";
                }
            }
            // Below this length the earlier LoROM place is cut off too. The largest multiple of
            // 1024 here is 0x7C00, which ends before 0x7FC0, and other lengths move the place up
            // by 512.
            if (length < 0x7FE4)
            {
                EXPECT_EQ(outcome, ExamineOutcome::NoAcceptableHeader);
            }
        }
    }
}

TEST(LoadRomFile, WhatCannotBeOpened)
{
    TempDir dir;
    std::filesystem::create_directory(dir.Path() / "folder.smc");
    // Opening a FIFO for reading normally waits for a writer, so a loader that did so would hang
    // this test. Mode 0600 keeps permissions from being the reason for the refusal.
    ASSERT_EQ(::mkfifo((dir.Path() / "fifo.smc").c_str(), 0600), 0);
    for (const char* name : {"folder.smc", "fifo.smc", "missing.smc"})
    {
        SCOPED_TRACE(name);
        RecordingSink sink;
        RomHeaderFinder finder(kTessaloRules, &sink);
        EXPECT_EQ(finder.LoadRomFile(dir.Path() / name), ExamineOutcome::CantOpen);
        // Comparing the full list also checks that the message is given once.
        EXPECT_EQ(sink.messages, std::vector<std::string>{std::string(kCantOpenFileMessage)});
    }
}

TEST(LoadRomFile, UnreadableFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    TempDir dir;
    const auto path = dir.Write("locked.smc", LoRomFile());
    // Removing a file needs rights on its folder, not on the file, so the cleanup still works.
    std::filesystem::permissions(path, std::filesystem::perms::none);
    RomHeaderFinder finder(kTessaloRules);
    EXPECT_EQ(finder.LoadRomFile(path), ExamineOutcome::CantOpen);
}

// On Linux this is in KiB. It is the highest use so far and never falls, so a difference of two
// readings is growth beyond the earlier peak.
long PeakRssKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Loads 128 MiB that are nearly all zeros, to check that the sum is taken piece by piece.
TEST(LoadRomFile, HugeSparseFileInConstantMemory)
{
    TempDir dir;
    const auto path = dir.Path() / "huge.smc";
    // Just long enough for the LoROM header, which ends at 0x7FE0.
    std::vector<std::uint8_t> head(0x8000, 0);
    PutHeader(head, 0x7FC0, {});
    dir.Write("huge.smc", head);
    // Growing the file fills it with zeros, and a file system with sparse files stores no data for
    // them.
    std::filesystem::resize_file(path, 128 * kMiB);
    std::uint32_t sum = 0;
    for (std::uint8_t b : head)
        sum += b;

    const long before = PeakRssKiB();
    RomHeaderFinder finder(kQuorvelRules); // the all-zero HiROM place costs 5 here
    finder.LoadRomFile(path);
    // The limit is 16 MiB, an eighth of the file.
    EXPECT_LT(PeakRssKiB() - before, 16 * 1024) << "the file must not be held in memory";
    EXPECT_EQ(finder.Info().m_dwRomSize, 128 * kMiB);
    // Base part 512 KiB from 128 MiB on: the header bytes count once, the zeros nothing.
    EXPECT_EQ(finder.LastExamination().computedComplement, static_cast<std::uint16_t>(~sum));
    // The LoROM place loses one point for its stale complement. The HiROM place reads as zeros, so
    // it pays 5 more for the map bit.
    EXPECT_EQ(finder.Info().m_nMapMode, kMapModeLoRom);
}

struct RepairCase
{
    const char* what;
    std::size_t length;
    // Counted from the start of the file, so it already includes the copier header.
    std::uint64_t headerAt;
    // Bit 0 must fit the place, or the load before the repair would not accept it.
    std::uint8_t makeup;
};

// Loads a file with a stale pair, repairs it and compares the file on disk byte by byte with what
// was written before.
TEST(OnFixCrc, RepairsOnlyThePairAndTheReloadAgrees)
{
    // The last two lengths have a rest that is repeated to fill the base, so a repair based on a
    // plain sum of the file would store a wrong pair.
    const RepairCase cases[] = {
        {"LoROM", kMiB, 0x7FC0, 0x20},
        {"LoROM with copier header", kMiB + 512, 512 + 0x7FC0, 0x20},
        {"HiROM with copier header", kMiB + 512, 512 + 0xFFC0, 0x21},
        {"HiROM, 2.5 MiB (mirrored rest)", 2 * kMiB + kMiB / 2, 0xFFC0, 0x21},
        {"LoROM, 1.75 MiB (mirrored rest)", kMiB + 3 * kMiB / 4, 0x7FC0, 0x20},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto bytes = PatternFile(c.length, 31);
        PutHeader(bytes, c.headerAt, {.makeup = c.makeup}); // stale pair
        const auto path = dir.Write("rom.smc", bytes);

        RecordingSink sink;
        RomHeaderFinder finder(kTessaloRules, &sink);
        ASSERT_EQ(finder.LoadRomFile(path), ExamineOutcome::Accepted);
        EXPECT_TRUE(sink.fixCrcEnabled);
        // Emptied after the first load, so the first entry checked below comes from the repair.
        sink.log.clear();

        const auto result = finder.OnFixCrc(path);
        ASSERT_EQ(result.outcome, FixCrcOutcome::Fixed);
        // The button goes off before anything else is shown, and it stays off because the reload
        // finds a matching pair.
        EXPECT_EQ(sink.log.front(), "fix off");
        EXPECT_FALSE(sink.fixCrcEnabled) << "the reload finds the pair consistent";

        const auto after = ReadFileBytes(path);
        // Equal sizes are required before the loop, which indexes both vectors with one counter.
        ASSERT_EQ(after.size(), bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            // Only the four bytes from 0x1C to 0x1F may differ: the complement and the checksum
            // after it.
            if (i < c.headerAt + 0x1C || i >= c.headerAt + 0x20)
            {
                ASSERT_EQ(after[i], bytes[i]) << "byte " << i << " changed";
            }
        }
        const std::uint16_t complement = after[c.headerAt + 0x1C] | after[c.headerAt + 0x1D] << 8;
        const std::uint16_t checksum = after[c.headerAt + 0x1E] | after[c.headerAt + 0x1F] << 8;
        // The reference sums the repaired file with its new pair included. This works because the
        // pair's bytes add up to 510 for every value: 0xBEEF and 0x4110 give 239 + 190 + 16 + 65.
        EXPECT_EQ(complement, ReferenceComplement(after));
        EXPECT_EQ(checksum, complement ^ 0xFFFF);
        EXPECT_EQ(result.complement, complement);
        const auto& inv = sink.fields[HeaderField::InverseChecksum];
        const auto& sum = sink.fields[HeaderField::Checksum];
        EXPECT_EQ(inv.substr(0, 6), inv.substr(8));
        EXPECT_EQ(sum.substr(0, 6), sum.substr(8));
    }
}

// Covers two refusals: after a load that found no header place, and after the file has
// disappeared.
TEST(OnFixCrc, RefusesWithoutAPlaceOrAWritableFile)
{
    TempDir dir;
    const auto bad = NoHeaderFile();
    const auto badPath = dir.Write("bad.smc", bad);
    RecordingSink sink;
    RomHeaderFinder finder(kTessaloRules, &sink);
    // A stale ROM first, so "Fix CRC" is left enabled by the failed load that follows.
    const auto stalePath = dir.Write("stale.smc", StaleChecksumFile());
    finder.LoadRomFile(stalePath);
    finder.LoadRomFile(badPath);
    // The failed load clears the fields but sends no call for the button, so OnFixCrc can be
    // reached without a place and has to check for itself.
    EXPECT_TRUE(sink.fixCrcEnabled);
    // Drops the message of the failed load, leaving only what the repair says.
    sink.messages.clear();
    EXPECT_EQ(finder.OnFixCrc(badPath).outcome, FixCrcOutcome::NoHeaderPlace);
    EXPECT_EQ(sink.messages, std::vector<std::string>{std::string(kCantDetectPlaceMessage)});
    EXPECT_EQ(ReadFileBytes(badPath), bad);

    // Loads the stale file again to give the finder a place; without one, the repair would be
    // refused for the earlier reason.
    finder.LoadRomFile(stalePath);
    std::filesystem::remove(stalePath);
    sink.messages.clear();
    EXPECT_EQ(finder.OnFixCrc(stalePath).outcome, FixCrcOutcome::CantOpenForWriting);
    EXPECT_EQ(sink.messages, std::vector<std::string>{std::string(kCantOpenForWritingMessage)});
}

// An accepted place whose bytes are no header (zeros, binary data in the title) is never
// written: the refusal says why, and the file stays as it was.
TEST(OnFixCrc, RefusesAPlaceThatHoldsNoPlausibleHeader)
{
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> (*make)();
        const char* why;
    };
    // Both files pass the scoring, as a stale complement costs just one point, so the refusal has
    // to come from the title. The second title contains letters but also control bytes, so it
    // meets the first condition and fails the other.
    const Case cases[] = {
        {"all zero", ZeroFile, "its title holds no letters or digits"},
        {"binary title",
         []
         {
             auto f = PatternFile(kMiB, 41);
             // The length is passed explicitly so that the string takes exactly these five bytes;
             // PutHeader pads the rest with spaces.
             PutHeader(f, 0x7FC0, {.title = std::string("AB\x01\x02\x03", 5)});
             return f;
         },
         "its title holds bytes that are not text"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto bytes = c.make();
        const auto path = dir.Write("rom.smc", bytes);
        RecordingSink sink;
        RomHeaderFinder finder(kTessaloRules, &sink);
        // The place must be accepted first, or the repair would stop earlier with a different
        // outcome.
        ASSERT_EQ(finder.LoadRomFile(path), ExamineOutcome::Accepted);
        ASSERT_EQ(finder.Info().m_nMapMode, kMapModeLoRom);
        const auto result = finder.OnFixCrc(path);
        EXPECT_EQ(result.outcome, FixCrcOutcome::NoPlausibleHeader);
        ASSERT_EQ(sink.messages.size(), 1u);
        // The message has to name the place as well as the reason.
        EXPECT_NE(sink.messages[0].find("LoROM place"), std::string::npos) << sink.messages[0];
        EXPECT_NE(sink.messages[0].find(c.why), std::string::npos) << sink.messages[0];
        EXPECT_EQ(ReadFileBytes(path), bytes);
    }
}

// The pair would go to 0xFFDC, far behind the new end at 0x8000, and writing there would make the
// file longer. The place remembered from the load therefore has to be checked against the file as
// it is now.
TEST(OnFixCrc, NeverGrowsAFileThatShrankSinceItsExamination)
{
    TempDir dir;
    const auto path = dir.Write("rom.smc", HiRomFile());
    RomHeaderFinder finder(kTessaloRules);
    ASSERT_EQ(finder.LoadRomFile(path), ExamineOutcome::Accepted);
    std::filesystem::resize_file(path, 0x8000);
    EXPECT_EQ(finder.OnFixCrc(path).outcome, FixCrcOutcome::NoHeaderPlace);
    EXPECT_EQ(std::filesystem::file_size(path), 0x8000u);
}

} // namespace
} // namespace tavrin::rom
