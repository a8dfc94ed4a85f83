// SPDX-License-Identifier: GPL-3.0-or-later
// The SNES internal header finder: decodes the header candidates at the LoROM and HiROM places,
// scores how implausible each is, and keeps the decoded facts of the last examined file.
// Quorvel's preview dialog and Tessalo's window run the same code with different HeaderRules.
#pragma once

#include "rom/header_layout.h"
#include "rom/header_tables.h"
#include "rom/rom_checksum.h"
#include "rom/rom_file.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::rom
{

inline constexpr std::size_t kHeaderCandidateBytes = 36;

// A file this long or shorter (32 KiB + a copier header) is LoROM under Quorvel's rules.
inline constexpr std::uint64_t kSmallFileMaxBytes = 0x8200;
// A candidate scoring this much or more is not accepted.
inline constexpr int kUnacceptableScore = 3;
// The weight of a map bit that disagrees with the place (Quorvel's rules).
inline constexpr int kMapBitDisagreesWeight = 5;
// A candidate that runs past the end of the file is never taken over one the file holds whole.
inline constexpr int kCandidateCutShortWeight = kUnacceptableScore;

inline constexpr std::uint8_t kMapModeLoRom = 0;
inline constexpr std::uint8_t kMapModeHiRom = 1;
inline constexpr std::uint8_t kMapModeUnknown = 0xFF;

// The programs' own messages.
inline constexpr std::string_view kCantOpenFileMessage = "Can't open file!";
inline constexpr std::string_view kUnknownFormatMessage = "Unknow file format! Or wrong ROM File!";
inline constexpr std::string_view kCantOpenForWritingMessage = "Can't open file for writing!";
inline constexpr std::string_view kCantDetectPlaceMessage = "Can't Detect LoROM/HiROM!";

// What differs between Quorvel's preview dialog and Tessalo's window.
struct HeaderRules
{
    std::string_view name;
    bool mapBitMustAgree;  // a map bit disagreeing with the place costs kMapBitDisagreesWeight
    bool smallFileIsLoRom; // files up to kSmallFileMaxBytes are LoROM when acceptable
    HeaderTable romSizeTable;
    bool showsMessages; // failures are told to the user through the sink
    bool showsChecksum; // checksum fields and the "Fix CRC" state in display mode
};

inline constexpr HeaderRules kQuorvelRules{
    .name = "quorvel",
    .mapBitMustAgree = true,
    .smallFileIsLoRom = true,
    .romSizeTable = kRomSizeTableQuorvel,
    .showsMessages = false,
    .showsChecksum = false,
};

inline constexpr HeaderRules kTessaloRules{
    .name = "tessalo",
    // Without it an empty place beats a real header whose checksum is stale, and "Fix CRC" would
    // write into the program's data there.
    .mapBitMustAgree = true,
    .smallFileIsLoRom = false,
    .romSizeTable = kRomSizeTableTessalo,
    .showsMessages = true,
    .showsChecksum = true,
};

// The decoded facts of the last examined file.
struct RomHeaderInfo
{
    std::uint8_t m_nMapMode = kMapModeUnknown;
    bool m_bValid = false;
    std::int32_t m_nRomType = 0;
    std::uint8_t m_nSramCode = 0;
    bool m_bHasHeader = false;
    char m_szTitle[kTitleBytes + 1] = {};
    HeaderFieldText m_MapText = {};
    HeaderFieldText m_SpeedText = {};
    HeaderFieldText m_RomTypeText = {};
    HeaderFieldText m_RomSizeText = {};
    std::uint32_t m_dwRomSize = 0;
    HeaderFieldText m_SramText = {};
    std::uint16_t m_wSramKbit = 0;
    HeaderFieldText m_CountryText = {};
    HeaderFieldText m_LicenseText = {};
    char m_szVersion[10] = {};
    std::uint16_t m_wComplement = 0;
    std::uint16_t m_wChecksum = 0;
};

// The value fields a window shows, in the order the decoder fills them.
enum class HeaderField
{
    Title,
    RomMakeup,
    RomType,
    RomSize,
    SramSize,
    Country,
    License,
    Version,
    InverseChecksum, // Tessalo only
    Checksum,        // Tessalo only
};

// The display side of the decoder: the preview dialog, Tessalo's window and the CLI.
class HeaderFieldSink
{
public:
    virtual ~HeaderFieldSink() = default;
    virtual void ShowField(HeaderField field, std::string_view text) = 0;
    // Empties every value field the window has (Tessalo's file name field too).
    virtual void ClearHeaderFields() = 0;
    virtual void EnableFixCrc(bool /*enable*/) {}
    virtual void ShowMessage(std::string_view /*text*/) {}
};

// Why a candidate scored a point.
enum class ScoreReason : std::uint8_t
{
    MapBitDisagrees,
    RomTypeMiss,
    RomSizeMiss,
    SramSizeMiss,
    CountryMiss,
    LicenseeMiss,
    ComplementDiffers,
    CandidateCutShort,
};

struct ScorePoint
{
    ScoreReason reason;
    int weight;
    std::uint32_t value; // the header byte or the stored complement; bytes held for a cut candidate
    std::uint32_t expected; // the computed complement; the bytes a candidate needs
};

struct CandidateScore
{
    int score = 0;
    std::array<ScorePoint, 8> points{};
    std::size_t pointCount = 0;
};

// "stored complement 0x1234 differs from the computed 0x5678" and so on.
std::string DescribeScorePoint(const ScorePoint& point);

enum class ExamineOutcome : std::uint8_t
{
    NotExamined,
    CantOpen,
    NoAcceptableHeader,
    Accepted,
};

// What the last examination saw, beyond the record: for the CLI's explanations.
struct Examination
{
    ExamineOutcome outcome = ExamineOutcome::NotExamined;
    std::string openFailure; // kCantOpen: the system's reason
    std::uint64_t fileLength = 0;
    std::uint16_t computedComplement = 0;
    CandidateScore lo;
    CandidateScore hi;
    bool smallFileRuleApplied = false;
};

enum class FixCrcOutcome : std::uint8_t
{
    Fixed,
    CantOpenForWriting, // `why` holds the system's reason
    NoHeaderPlace,
    NoPlausibleHeader,
    WriteFailed,
};

struct FixCrcResult
{
    FixCrcOutcome outcome;
    std::uint16_t complement = 0; // the pair written: complement, then complement XOR 0xFFFF
    std::string why;              // what stood in the way, for the command line
};

// Why the 21 title bytes of a header place are no game's title, or nothing when they may be one:
// a title is text (ASCII or JIS X 0201 katakana, NUL or space padded) with a letter or digit.
std::optional<std::string> WhyNoPlausibleTitle(std::span<const std::uint8_t> title);

// "Can't Fix CRC: the LoROM place (file offset 0x07FC0) holds no plausible header: ..."
std::string NoPlausibleHeaderMessage(std::uint8_t mapMode, bool hasHeader, std::string_view why);

// The pair's file offset for a header place, or nothing for an unknown place.
std::optional<std::uint64_t> ChecksumPairOffset(std::uint8_t mapMode, bool hasHeader);

// Rewrites the checksum pair of the file at the place of its last examination: computes the
// complement as if the pair were the neutral 0x0000, 0xFFFF and writes the final pair in one
// write, so those four bytes are the only change and no neutral pair is ever left behind.
FixCrcResult RepairChecksumPair(const std::filesystem::path& path, std::uint8_t mapMode,
                                bool hasHeader);

// "0x%.2X%.2X::0x%.4X": the stored value, two colons, the computed value.
std::string FormatChecksumField(std::uint16_t stored, std::uint16_t computed);

// "1.%.3d" of the version byte.
std::string FormatVersion(std::uint8_t version);

// Texts a window's field must show uncut under `rules`: every row of the field's table, the
// widest title and version, and each checksum pair of one repeated digit (digit widths differ
// in proportional fonts).
std::vector<std::string> HeaderFieldSampleTexts(HeaderField field, const HeaderRules& rules);

class RomHeaderFinder
{
public:
    explicit RomHeaderFinder(const HeaderRules& rules, HeaderFieldSink* sink = nullptr)
        : m_rules(rules), m_sink(sink)
    {
    }

    // Examines one file: fills the record, shows the decoded fields or clears them.
    ExamineOutcome LoadRomFile(const std::filesystem::path& path);
    ExamineOutcome LoadRomFile(RomReader& file);

    // Decodes one candidate into the record and returns its score. With quiet false it also
    // shows each field through the sink. `detail`, when given, gets each point and its reason.
    int DecodeHeader(std::span<const std::uint8_t, kHeaderCandidateBytes> candidate,
                     std::uint16_t computedComplement, bool atHiRomPlace, bool quiet,
                     CandidateScore* detail = nullptr);

    // Tessalo's "Fix CRC": repairs the pair at the last examination's place, disables the
    // button and examines the file again. Failures are told through the sink.
    FixCrcResult OnFixCrc(const std::filesystem::path& path);

    // Back to the record before any examination (the preview dialog does this when it opens).
    void ClearRecord() { m_info = RomHeaderInfo{}; }

    const RomHeaderInfo& Info() const { return m_info; }
    const Examination& LastExamination() const { return m_last; }
    const HeaderRules& Rules() const { return m_rules; }

private:
    void Fail(ExamineOutcome outcome, std::string_view message);
    void Show(HeaderField field, std::string_view text, bool quiet);

    const HeaderRules& m_rules;
    HeaderFieldSink* m_sink;
    RomHeaderInfo m_info;
    Examination m_last;
};

} // namespace tavrin::rom
