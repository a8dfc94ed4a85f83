// SPDX-License-Identifier: GPL-3.0-or-later
#include "rom/rom_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tavrin::rom
{

namespace
{

// The score always takes the weight, while the point is listed only if there is room. One
// candidate earns at most eight points (map bit, five codes, complement, cut short), which is the
// size of the list.
void AddPoint(CandidateScore& score, ScoreReason reason, int weight, std::uint32_t value,
              std::uint32_t expected)
{
    score.score += weight;
    if (score.pointCount < score.points.size())
        score.points[score.pointCount++] = {reason, weight, value, expected};
}

// Cuts the text to the field and zero-fills the rest, so the field is always terminated and keeps
// nothing of a longer earlier text.
void Store(HeaderFieldText& field, const HeaderLookup& lookup)
{
    field.nRow = lookup.nRow;
    const std::size_t n = ::strnlen(lookup.text, sizeof(field.szText) - 1);
    std::memcpy(field.szText, lookup.text, n);
    std::memset(field.szText + n, 0, sizeof(field.szText) - n);
}

// Low byte first: the bytes 0x34, 0x12 give 0x1234. Both `at` and `at + 1` must lie within the
// candidate.
std::uint16_t ReadLe16(std::span<const std::uint8_t, kHeaderCandidateBytes> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Complement 0x0000 and checksum 0xFFFF, low bytes first. In any pair whose halves are
// complements, each byte and its inverse add up to 0xFF, so the four bytes always sum to 0x1FE.
// The final pair therefore leaves the sum computed with this one unchanged.
constexpr std::uint8_t kNeutralPair[4] = {0x00, 0x00, 0xFF, 0xFF};

// Called for the five table misses only, which leaves LicenseeMiss for the default.
const char* MissedFieldName(ScoreReason reason)
{
    switch (reason)
    {
    case ScoreReason::RomTypeMiss:
        return "ROM type";
    case ScoreReason::RomSizeMiss:
        return "ROM size code";
    case ScoreReason::SramSizeMiss:
        return "SRAM size code";
    case ScoreReason::CountryMiss:
        return "country code";
    default:
        return "licensee code";
    }
}

} // namespace

std::string DescribeScorePoint(const ScorePoint& point)
{
    char text[128];
    switch (point.reason)
    {
    case ScoreReason::MapBitDisagrees:
        std::snprintf(text, sizeof(text), "map bit %u (%s) at the %s place", point.value,
                      point.value ? "HiROM" : "LoROM", point.expected ? "HiROM" : "LoROM");
        break;
    case ScoreReason::RomTypeMiss:
    case ScoreReason::RomSizeMiss:
    case ScoreReason::SramSizeMiss:
    case ScoreReason::CountryMiss:
    case ScoreReason::LicenseeMiss:
        std::snprintf(text, sizeof(text), "%s 0x%02X has no row", MissedFieldName(point.reason),
                      point.value);
        break;
    case ScoreReason::ComplementDiffers:
        std::snprintf(text, sizeof(text),
                      "stored complement 0x%04X differs from the computed 0x%04X", point.value,
                      point.expected);
        break;
    case ScoreReason::CandidateCutShort:
        std::snprintf(text, sizeof(text), "the file holds only %u of the header's %u bytes",
                      point.value, point.expected);
        break;
    default:
        std::snprintf(text, sizeof(text), "unknown reason");
        break;
    }
    return text;
}

std::string FormatChecksumField(std::uint16_t stored, std::uint16_t computed)
{
    char text[32];
    // The stored value is printed as two separate bytes, high byte first: stored 0x12AB and
    // computed 0x5678 give "0x12AB::0x5678".
    std::snprintf(text, sizeof(text), "0x%.2X%.2X::0x%.4X", stored >> 8, stored & 0xFF, computed);
    return text;
}

std::string FormatVersion(std::uint8_t version)
{
    char text[16];
    // The version is padded to three digits: 5 gives "1.005" and 255 gives "1.255".
    std::snprintf(text, sizeof(text), "1.%.3d", version);
    return text;
}

std::vector<std::string> HeaderFieldSampleTexts(HeaderField field, const HeaderRules& rules)
{
    std::vector<std::string> texts;
    auto addTable = [&texts](HeaderTable table)
    {
        for (const HeaderTextRow& row : table)
            texts.emplace_back(row.text);
    };
    switch (field)
    {
    case HeaderField::Title:
        texts.emplace_back(kTitleBytes, 'W');
        break;
    case HeaderField::RomMakeup:
        // Every speed is paired with every map, joined by the same ", " that DecodeHeader puts
        // between them.
        for (const HeaderTextRow& speed : kSpeedTable)
            for (const HeaderTextRow& map : kMapTable)
                texts.push_back(std::string(speed.text) + ", " + map.text);
        break;
    case HeaderField::RomType:
        addTable(kRomTypeTable);
        break;
    case HeaderField::RomSize:
        addTable(rules.romSizeTable);
        break;
    case HeaderField::SramSize:
        addTable(kSramSizeTable);
        break;
    case HeaderField::Country:
        addTable(kCountryTable);
        break;
    case HeaderField::License:
        addTable(kLicenseeTable);
        break;
    case HeaderField::Version:
        texts.push_back(FormatVersion(0xFF));
        break;
    case HeaderField::InverseChecksum:
    case HeaderField::Checksum:
        for (std::uint16_t digit = 0; digit < 16; ++digit)
        {
            // Multiplying by 0x1111 repeats the digit in all four places: 0xA becomes 0xAAAA.
            const auto value = static_cast<std::uint16_t>(digit * 0x1111);
            texts.push_back(FormatChecksumField(value, value));
        }
        break;
    }
    return texts;
}

// Any mode other than the two known ones, kMapModeUnknown included, gives nothing, and
// RepairChecksumPair then stops before it reads or writes. A copier header moves both places up by
// 512 bytes.
std::optional<std::uint64_t> ChecksumPairOffset(std::uint8_t mapMode, bool hasHeader)
{
    const std::uint64_t h = hasHeader ? kCopierHeaderBytes : 0;
    if (mapMode == kMapModeLoRom)
        return h + kLoRomHeaderOffset + kComplementOffsetInHeader;
    if (mapMode == kMapModeHiRom)
        return h + kHiRomHeaderOffset + kComplementOffsetInHeader;
    return std::nullopt;
}

std::optional<std::string> WhyNoPlausibleTitle(std::span<const std::uint8_t> title)
{
    bool hasLetterOrDigit = false;
    for (const std::uint8_t c : title)
    {
        // NUL, printable ASCII and the single-byte katakana range pass; one byte outside these
        // rejects the whole title.
        const bool text = c == 0 || (c >= 0x20 && c < 0x7F) || (c >= 0xA1 && c <= 0xDF);
        if (!text)
            return "its title holds bytes that are not text";
        // Setting bit 0x20 folds ASCII capitals onto small letters, so 'A' (0x41) is tested as
        // 0x61. Katakana counts as letters from 0xA6 on, because 0xA1 to 0xA5 are punctuation
        // marks.
        const std::uint8_t lower = c | 0x20;
        hasLetterOrDigit |= (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'z') || c >= 0xA6;
    }
    // An area filled with zeros or spaces passes the byte test above and is turned away here.
    if (!hasLetterOrDigit)
        return "its title holds no letters or digits";
    return std::nullopt;
}

std::string NoPlausibleHeaderMessage(std::uint8_t mapMode, bool hasHeader, std::string_view why)
{
    const std::uint64_t h = hasHeader ? kCopierHeaderBytes : 0;
    // Any mode but HiROM is worded as LoROM, so the mode must be a known one. RepairChecksumPair
    // ensures this by returning NoHeaderPlace for an unknown mode before it judges the title.
    const bool hi = mapMode == kMapModeHiRom;
    char text[160];
    // `why` is a view that need not end in NUL, hence the explicit length. With a copier header
    // the LoROM offset reads 0x081C0, which is 0x7FC0 + 0x200.
    std::snprintf(
        text, sizeof(text),
        "Can't Fix CRC: the %s place (file offset 0x%05llX) holds no plausible header: "
        "%.*s. Nothing was written.",
        hi ? "HiROM" : "LoROM",
        static_cast<unsigned long long>(h + (hi ? kHiRomHeaderOffset : kLoRomHeaderOffset)),
        static_cast<int>(why.size()), why.data());
    return text;
}

// Every check comes before the single write, so each outcome other than Fixed and WriteFailed
// leaves the file untouched. The place comes from the caller and is not searched for again; only
// its title is tested.
FixCrcResult RepairChecksumPair(const std::filesystem::path& path, std::uint8_t mapMode,
                                bool hasHeader)
{
    std::string whyNot;
    // Opening for writing at the start reports a read-only file before the whole image is summed.
    auto file = RomFile::Open(path, RomFile::Mode::ReadWrite, &whyNot);
    if (!file)
        return {FixCrcOutcome::CantOpenForWriting, 0, std::move(whyNot)};
    const auto at = ChecksumPairOffset(mapMode, hasHeader);
    // A pair past the end would grow the file; that file is not the one examined.
    if (!at || *at + sizeof(kNeutralPair) > file->Length())
        return {FixCrcOutcome::NoHeaderPlace, 0, {}};
    // The scores accept an empty place (every code 0 has a row): only a title tells a header
    // from data, and the program's data is never overwritten.
    std::array<std::uint8_t, kTitleBytes> title{};
    // The title starts the header, so stepping back from the pair by its offset in the header
    // finds it.
    const std::uint64_t titleAt = *at - kComplementOffsetInHeader;
    if (file->ReadAt(titleAt, title) != title.size())
        return {FixCrcOutcome::NoHeaderPlace, 0, {}};
    if (auto why = WhyNoPlausibleTitle(title))
        return {FixCrcOutcome::NoPlausibleHeader, 0, std::move(*why)};

    // The stored pair is hidden during the sum, because a wrong one need not add up to 0x1FE and
    // would spoil the result.
    PatchedRomReader neutral(*file, *at, kNeutralPair);
    const std::uint16_t complement = CalcInverseChecksum(neutral);
    const std::uint16_t checksum = complement ^ 0xFFFF;
    // Low byte first, complement before checksum: a complement of 0x1234 has the checksum 0xEDCB
    // and is written as 34 12 CB ED.
    const std::uint8_t pair[4] = {
        static_cast<std::uint8_t>(complement & 0xFF), static_cast<std::uint8_t>(complement >> 8),
        static_cast<std::uint8_t>(checksum & 0xFF), static_cast<std::uint8_t>(checksum >> 8)};
    if (!file->WriteAt(*at, pair))
        return {FixCrcOutcome::WriteFailed, complement, std::strerror(errno)};
    return {FixCrcOutcome::Fixed, complement, {}};
}

void RomHeaderFinder::Show(HeaderField field, std::string_view text, bool quiet)
{
    if (!quiet && m_sink)
        m_sink->ShowField(field, text);
}

// Each call overwrites the decoded fields of the record, even a quiet one, so the record describes
// the candidate decoded last. The map mode and the valid flag are left to LoadRomFile, which knows
// which place won. A higher score means a less plausible header.
int RomHeaderFinder::DecodeHeader(std::span<const std::uint8_t, kHeaderCandidateBytes> candidate,
                                  std::uint16_t computedComplement, bool atHiRomPlace, bool quiet,
                                  CandidateScore* detail)
{
    CandidateScore local;
    // Points go straight into the caller's detail when there is one. It is cleared first, so
    // points from outside must be added after this call.
    CandidateScore& score = detail ? *detail : local;
    score = {};

    std::memcpy(m_info.m_szTitle, candidate.data(), kTitleBytes);
    // The title bytes carry no terminator of their own, and the array has one extra byte for it.
    // The sink gets the text up to the first NUL.
    m_info.m_szTitle[kTitleBytes] = '\0';
    Show(HeaderField::Title, m_info.m_szTitle, quiet);

    const std::uint8_t makeup = candidate[kMakeupAt];
    // Bits 4 and 5 hold the speed and bit 0 the map: 0x31 gives speed code 3 and map bit 1.
    const std::uint8_t speedCode = (makeup >> 4) & 3;
    const std::uint8_t mapBit = makeup & 1;
    // This weight of 5 alone is above the limit of 3, so a disagreeing map bit is enough to make a
    // candidate unacceptable.
    if (m_rules.mapBitMustAgree && (mapBit == 1) != atHiRomPlace)
        AddPoint(score, ScoreReason::MapBitDisagrees, kMapBitDisagreesWeight, mapBit,
                 atHiRomPlace ? 1 : 0);

    // Speed and map always hit: their tables hold every key.
    Store(m_info.m_SpeedText, LookupHeaderField(kSpeedTable, speedCode, kSpeedFallbackRow));
    Store(m_info.m_MapText, LookupHeaderField(kMapTable, mapBit, kMapFallbackRow));
    if (!quiet && m_sink)
    {
        std::string makeupText = m_info.m_SpeedText.szText;
        makeupText += ", ";
        makeupText += m_info.m_MapText.szText;
        m_sink->ShowField(HeaderField::RomMakeup, makeupText);
    }

    // One row for each header byte that is looked up in a table, so that a single loop stores,
    // shows and scores them all.
    struct CodedField
    {
        std::size_t at;
        HeaderTable table;
        std::uint8_t fallbackRow;
        HeaderFieldText* text;
        HeaderField field;
        ScoreReason miss;
    };
    // The order of the rows is the order in which the fields are shown and their points listed.
    // Only the ROM size table depends on the rules.
    const CodedField fields[] = {
        {kRomTypeAt, kRomTypeTable, kRomTypeFallbackRow, &m_info.m_RomTypeText,
         HeaderField::RomType, ScoreReason::RomTypeMiss},
        {kRomSizeAt, m_rules.romSizeTable, kRomSizeFallbackRow, &m_info.m_RomSizeText,
         HeaderField::RomSize, ScoreReason::RomSizeMiss},
        {kSramSizeAt, kSramSizeTable, kSramSizeFallbackRow, &m_info.m_SramText,
         HeaderField::SramSize, ScoreReason::SramSizeMiss},
        {kCountryAt, kCountryTable, kCountryFallbackRow, &m_info.m_CountryText,
         HeaderField::Country, ScoreReason::CountryMiss},
        {kLicenseeAt, kLicenseeTable, kLicenseeFallbackRow, &m_info.m_LicenseText,
         HeaderField::License, ScoreReason::LicenseeMiss},
    };
    m_info.m_nRomType = candidate[kRomTypeAt];
    m_info.m_nSramCode = candidate[kSramSizeAt];
    m_info.m_wSramKbit = SramKbitFromCode(candidate[kSramSizeAt]);
    for (const CodedField& f : fields)
    {
        const std::uint8_t code = candidate[f.at];
        const HeaderLookup lookup = LookupHeaderField(f.table, code, f.fallbackRow);
        Store(*f.text, lookup);
        Show(f.field, f.text->szText, quiet);
        // A code without a row costs one point, so three such codes are enough to reach
        // kUnacceptableScore.
        if (lookup.miss)
            AddPoint(score, f.miss, 1, code, 0);
    }

    // Quiet passes leave the version text as it was.
    if (!quiet)
    {
        std::snprintf(m_info.m_szVersion, sizeof(m_info.m_szVersion), "1.%.3d",
                      candidate[kVersionAt]);
        Show(HeaderField::Version, m_info.m_szVersion, quiet);
    }

    m_info.m_wComplement = ReadLe16(candidate, kComplementOffsetInHeader);
    m_info.m_wChecksum = ReadLe16(candidate, kChecksumAt);
    // Only the complement is scored; the stored checksum is kept in the record and shown, but
    // never judged.
    if (m_info.m_wComplement != computedComplement)
        AddPoint(score, ScoreReason::ComplementDiffers, 1, m_info.m_wComplement,
                 computedComplement);

    if (!quiet && m_sink && m_rules.showsChecksum)
    {
        m_sink->ShowField(HeaderField::InverseChecksum,
                          FormatChecksumField(m_info.m_wComplement, computedComplement));
        // The button is offered only when there is something to repair, that is, when the stored
        // and computed complements differ.
        m_sink->EnableFixCrc(m_info.m_wComplement != computedComplement);
        m_sink->ShowField(HeaderField::Checksum,
                          FormatChecksumField(m_info.m_wChecksum, computedComplement ^ 0xFFFF));
    }
    return score.score;
}

// Marks the record as unusable by its mode and valid flag and leaves its other fields as they are.
// The unknown mode also keeps a later OnFixCrc from finding a place to write.
void RomHeaderFinder::Fail(ExamineOutcome outcome, std::string_view message)
{
    m_last.outcome = outcome;
    m_info.m_nMapMode = kMapModeUnknown;
    m_info.m_bValid = false;
    if (m_sink)
    {
        m_sink->ClearHeaderFields();
        // The fields are cleared under both sets of rules; only the message depends on them.
        if (m_rules.showsMessages)
            m_sink->ShowMessage(message);
    }
}

ExamineOutcome RomHeaderFinder::LoadRomFile(const std::filesystem::path& path)
{
    std::string whyNot;
    auto file = RomFile::Open(path, RomFile::Mode::Read, &whyNot);
    if (!file)
    {
        // The overload that takes a reader resets this itself, but a failed open never gets there.
        m_last = {};
        m_last.openFailure = std::move(whyNot);
        Fail(ExamineOutcome::CantOpen, kCantOpenFileMessage);
        return m_last.outcome;
    }
    return LoadRomFile(*file);
}

// Both places are decoded quietly and scored, then the winner is decoded again for display. The
// steps share m_info and m_last, so their order matters.
ExamineOutcome RomHeaderFinder::LoadRomFile(RomReader& file)
{
    m_last = {};
    const std::uint64_t length = file.Length();
    m_last.fileLength = length;
    const std::uint64_t h = ImageOffset(length);
    m_info.m_bHasHeader = HasCopierHeader(length);
    // Rounding down to 1024 drops the copier header: a file of 524800 bytes has its image at
    // offset 512 and a ROM size of 524288.
    const std::uint64_t romSize =
        m_info.m_bHasHeader ? length & ~(kCopierHeaderAlignBytes - 1) : length;
    // The record's field is 32 bits wide; larger files saturate instead of wrapping.
    m_info.m_dwRomSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(romSize, UINT32_MAX));

    const std::uint16_t complement = CalcInverseChecksum(file);
    m_last.computedComplement = complement;

    // Bytes the file does not hold read as zero.
    std::array<std::uint8_t, kHeaderCandidateBytes> lo{};
    std::array<std::uint8_t, kHeaderCandidateBytes> hi{};
    // The counts show whether a candidate is whole. A short read leaves zeros in the rest of the
    // array, which could otherwise pass for header bytes.
    const std::size_t loHeld = file.ReadAt(h + kLoRomHeaderOffset, lo);
    const std::size_t hiHeld = file.ReadAt(h + kHiRomHeaderOffset, hi);

    // Quiet passes in this order: after a failure the record holds the HiROM-place candidate.
    int scoreLo = DecodeHeader(lo, complement, false, true, &m_last.lo);
    // Added after the decoding, which clears the detail, and the score is then read again to
    // include it. The weight equals kUnacceptableScore, so a cut candidate fails by itself.
    if (loHeld < kHeaderCandidateBytes)
        AddPoint(m_last.lo, ScoreReason::CandidateCutShort, kCandidateCutShortWeight,
                 static_cast<std::uint32_t>(loHeld), kHeaderCandidateBytes);
    scoreLo = m_last.lo.score;
    int scoreHi = DecodeHeader(hi, complement, true, true, &m_last.hi);
    if (hiHeld < kHeaderCandidateBytes)
        AddPoint(m_last.hi, ScoreReason::CandidateCutShort, kCandidateCutShortWeight,
                 static_cast<std::uint32_t>(hiHeld), kHeaderCandidateBytes);
    scoreHi = m_last.hi.score;

    // One acceptable candidate at either place is enough to make a small file LoROM. If both fail,
    // the file is still refused below.
    if (m_rules.smallFileIsLoRom && length <= kSmallFileMaxBytes &&
        std::min(scoreLo, scoreHi) < kUnacceptableScore)
    {
        // Only these local scores are replaced; m_last keeps the points the candidates really
        // earned.
        scoreLo = 0;
        scoreHi = 1;
        m_last.smallFileRuleApplied = true;
    }

    // The lower score decides: 5 and 2 go on with the second candidate, while 3 and 4 are refused.
    if (std::min(scoreLo, scoreHi) >= kUnacceptableScore)
    {
        Fail(ExamineOutcome::NoAcceptableHeader, kUnknownFormatMessage);
        return m_last.outcome;
    }

    // Equal scores go to HiROM.
    const bool atHiRom = !(scoreLo < scoreHi);
    // The record still holds the HiROM candidate from the last quiet pass, so the winner must be
    // decoded again even when nothing is shown. No detail is passed, which leaves the scores in
    // m_last alone.
    DecodeHeader(atHiRom ? hi : lo, complement, atHiRom, false);
    m_info.m_nMapMode = atHiRom ? kMapModeHiRom : kMapModeLoRom;
    m_info.m_bValid = true;
    m_last.outcome = ExamineOutcome::Accepted;
    return m_last.outcome;
}

FixCrcResult RomHeaderFinder::OnFixCrc(const std::filesystem::path& path)
{
    // Place and copier header come from the record, so `path` must be the file examined last.
    const FixCrcResult result = RepairChecksumPair(path, m_info.m_nMapMode, m_info.m_bHasHeader);
    switch (result.outcome)
    {
    // Both failures show the same message; the returned outcome and reason tell them apart.
    case FixCrcOutcome::CantOpenForWriting:
    case FixCrcOutcome::WriteFailed:
        if (m_sink)
            m_sink->ShowMessage(kCantOpenForWritingMessage);
        return result;
    case FixCrcOutcome::NoHeaderPlace:
        if (m_sink)
            m_sink->ShowMessage(kCantDetectPlaceMessage);
        return result;
    case FixCrcOutcome::NoPlausibleHeader:
        if (m_sink)
            m_sink->ShowMessage(
                NoPlausibleHeaderMessage(m_info.m_nMapMode, m_info.m_bHasHeader, result.why));
        return result;
    case FixCrcOutcome::Fixed:
        break;
    }
    // Switched off first, since the examination below sets the button again only if it accepts a
    // header and the rules show checksums.
    if (m_sink)
        m_sink->EnableFixCrc(false);
    // Reads the file anew so that the record and the display match what is now on disk. The caller
    // gets the outcome of the repair, not of this examination.
    LoadRomFile(path);
    return result;
}

} // namespace tavrin::rom
