// SPDX-License-Identifier: GPL-3.0-or-later
#include "rom_report.h"

#include "rom/rom_source.h"
#include "text_output.h"

#include <cstdio>
#include <ostream>

namespace tavrin::cli
{

using namespace tavrin::rom;

// Examines one ROM and renders the result as text or as one JSON object. Examine fills a
// FileReport, and PrintText and PrintJson both read from it, sharing the field table, the checksum
// comparison and the reason for the chosen place. The outcome decides which parts of a report mean
// anything, so both printers test it before they read the header values. Titles are stored as
// single bytes and become UTF-8 on the way out, so byte 0xE9 turns into 0xC3 0xA9.
std::string Latin1ToUtf8(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes)
    {
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            out += '?';
        else if (c < 0x80)
            out += static_cast<char>(c);
        else
        {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char>(c);
        }
        else if (c < 0x20)
        {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        }
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

// The digits argument is a minimum width, not a limit: Hex(0x1F, 5) gives "0x0001F", and a longer
// value keeps all its digits. The buffer holds a full 64-bit value of 16 digits with its prefix.
std::string Hex(std::uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

const char* PlaceName(bool hiRom)
{
    return hiRom ? "HiROM" : "LoROM";
}

// Gives an offset in the file as stored, so a copier header moves either place 512 bytes further
// on.
std::uint64_t PlaceOffset(bool hasHeader, bool hiRom)
{
    return (hasHeader ? kCopierHeaderBytes : 0) + (hiRom ? kHiRomHeaderOffset : kLoRomHeaderOffset);
}

// Loads the ROM without a patch. When loading fails, only path, outcome and message are set, and
// info and exam carry no result, so a reader must check for CantOpen first.
FileReport Examine(const std::string& path, const HeaderRules& rules)
{
    FileReport r;
    r.path = path;
    LoadedRom rom = LoadRom(path);
    if (!rom.Ok())
    {
        // CantOpen also stands for a load that failed for another reason, and the message tells
        // the two apart.
        r.outcome = ExamineOutcome::CantOpen;
        r.message =
            rom.CantOpen() ? WithReason(kCantOpenFileMessage, rom.OpenFailure()) : rom.Error();
        return r;
    }
    // Declared before the finder, which is given its address, so that it is destroyed after the
    // finder.
    CollectingSink sink;
    RomHeaderFinder finder(rules, &sink);
    // Must run before the lines below, which copy what this examination left in the finder and the
    // sink.
    r.outcome = finder.LoadRomFile(rom.Reader());
    r.info = finder.Info();
    r.exam = finder.LastExamination();
    r.fields = sink.fields;
    if (r.outcome == ExamineOutcome::NoAcceptableHeader)
        r.message = kUnknownFormatMessage;
    return r;
}

// Both stored values must match. With a computed complement of 0x1234, the stored checksum must be
// 0xEDCB, which is the same value with all 16 bits inverted. The callers ask only for accepted
// ROMs, since without an accepted header there is no stored pair to judge.
bool PairConsistent(const FileReport& r)
{
    return r.info.m_wComplement == r.exam.computedComplement &&
           r.info.m_wChecksum == (r.exam.computedComplement ^ 0xFFFF);
}

std::string FieldText(const FileReport& r, HeaderField field)
{
    const auto it = r.fields.find(field);
    const std::string text = it == r.fields.end() ? "" : it->second;
    return field == HeaderField::Title ? Latin1ToUtf8(text) : text;
}

namespace
{

struct FieldName
{
    HeaderField field;
    const char* label; // as the windows label it
    const char* key;   // in --json
};

// The order here is the order of the fields in both the text and the JSON report. The keys are
// part of the JSON output, so renaming one breaks programs that read it.
constexpr FieldName kFieldNames[] = {
    {HeaderField::Title, "Game title:", "title"},
    {HeaderField::RomMakeup, "ROM makeup:", "romMakeup"},
    {HeaderField::RomType, "ROM type:", "romType"},
    {HeaderField::RomSize, "ROM size:", "romSize"},
    {HeaderField::SramSize, "SRAM size:", "sramSize"},
    {HeaderField::Country, "Country:", "country"},
    {HeaderField::License, "License:", "license"},
    {HeaderField::Version, "Game Version:", "version"},
};

// The order of the tests matters. The small-file rule is named before the scores are compared,
// because a small file with equal scores is LoROM and must not be explained as a tie that went to
// HiROM.
std::string ChoiceReason(const FileReport& r)
{
    if (r.outcome != ExamineOutcome::Accepted)
        return "none: both candidates score 3 or more";
    const bool hi = r.info.m_nMapMode == kMapModeHiRom;
    std::string reason = std::string(PlaceName(hi)) + " place: ";
    if (r.exam.smallFileRuleApplied)
        return reason + "a file of " + std::to_string(kSmallFileMaxBytes) +
               " bytes or less is LoROM";
    if (r.exam.lo.score == r.exam.hi.score)
        return reason + "equal scores go to HiROM";
    return reason + "the lower score";
}

} // namespace

// For a file that can't be opened only the path is printed, and the message is left to the caller.
void PrintText(std::ostream& out, const FileReport& r, bool explain)
{
    auto line = [&](const std::string& label, const std::string& value)
    {
        out << "  " << label;
        // Pads the label to 23 columns. "Inverse ROM Checksum:" has 21 characters and so gets two
        // spaces, while a label of 23 or more would run into its value.
        for (std::size_t i = label.size(); i < 23; ++i)
            out << ' ';
        out << value << "\n";
    };
    out << r.path << "\n";
    if (r.outcome == ExamineOutcome::CantOpen)
        return;
    if (r.outcome == ExamineOutcome::Accepted)
    {
        for (const auto& f : kFieldNames)
        {
            line(f.label, FieldText(r, f.field));
        }
        const bool hi = r.info.m_nMapMode == kMapModeHiRom;
        line("Header place:", std::string(PlaceName(hi)) + " (file offset " +
                                  Hex(PlaceOffset(r.info.m_bHasHeader, hi), 5) + ")");
    }
    else
    {
        line("Header place:", "none");
    }
    line("Copier header:", r.info.m_bHasHeader ? "yes (512 bytes)" : "no");
    line("ROM size on disk:", std::to_string(r.info.m_dwRomSize) + " bytes");
    if (r.outcome == ExamineOutcome::Accepted)
    {
        line("Inverse ROM Checksum:",
             FormatChecksumField(r.info.m_wComplement, r.exam.computedComplement));
        // The finder supplies only the computed complement, so the checksum to compare with is
        // derived by inverting its 16 bits.
        line("ROM Checksum:",
             FormatChecksumField(r.info.m_wChecksum, r.exam.computedComplement ^ 0xFFFF));
        line("Checksum pair:", PairConsistent(r) ? "consistent" : "differs from the computed pair");
    }
    if (!explain)
        return;
    // Lists LoROM and then HiROM, also for a refused file, where the points show why neither place
    // was accepted.
    for (bool hi : {false, true})
    {
        const CandidateScore& c = hi ? r.exam.hi : r.exam.lo;
        out << "  " << PlaceName(hi) << " place (file offset "
            << Hex(PlaceOffset(r.info.m_bHasHeader, hi), 5) << "): score " << c.score << "\n";
        for (std::size_t i = 0; i < c.pointCount; ++i)
            out << "    +" << c.points[i].weight << " " << DescribeScorePoint(c.points[i]) << "\n";
    }
    line("Chosen:", ChoiceReason(r));
}

// Writes no newline after the object, so the caller can place it inside an array. Keys depend on
// the outcome: an unopened file ends after "error", and a refused one has a null "headerPlace" and
// no "headerOffset", "fields" or stored values.
void PrintJson(std::ostream& out, const FileReport& r, bool explain, const HeaderRules& rules)
{
    out << "{\"format\": " << kJsonFormat << ", \"file\": " << JsonString(r.path)
        << ", \"rules\": " << JsonString(rules.name)
        << ", \"ok\": " << (r.outcome == ExamineOutcome::Accepted ? "true" : "false");
    // The key is left out when there is no message, so a reader should test "ok" rather than
    // expect "error".
    if (!r.message.empty())
        out << ", \"error\": " << JsonString(r.message);
    if (r.outcome == ExamineOutcome::CantOpen)
    {
        out << "}";
        return;
    }
    out << ", \"fileLength\": " << r.exam.fileLength
        << ", \"copierHeader\": " << (r.info.m_bHasHeader ? "true" : "false")
        << ", \"romSizeOnDisk\": " << r.info.m_dwRomSize
        << ", \"computedComplement\": " << r.exam.computedComplement
        << ", \"computedChecksum\": " << (r.exam.computedComplement ^ 0xFFFF);
    if (r.outcome == ExamineOutcome::Accepted)
    {
        const bool hi = r.info.m_nMapMode == kMapModeHiRom;
        out << ", \"headerPlace\": " << JsonString(PlaceName(hi))
            << ", \"headerOffset\": " << PlaceOffset(r.info.m_bHasHeader, hi) << ", \"fields\": {";
        bool first = true;
        for (const auto& f : kFieldNames)
        {
            out << (first ? "" : ", ") << JsonString(f.key) << ": "
                << JsonString(FieldText(r, f.field));
            first = false;
        }
        out << "}, \"storedComplement\": " << r.info.m_wComplement
            << ", \"storedChecksum\": " << r.info.m_wChecksum
            << ", \"pairConsistent\": " << (PairConsistent(r) ? "true" : "false");
    }
    else
    {
        out << ", \"headerPlace\": null";
    }
    if (explain)
    {
        out << ", \"candidates\": [";
        for (bool hi : {false, true})
        {
            const CandidateScore& c = hi ? r.exam.hi : r.exam.lo;
            // HiROM is the second of the two elements, so hi also tells when a comma is needed.
            out << (hi ? ", " : "") << "{\"place\": " << JsonString(PlaceName(hi))
                << ", \"offset\": " << PlaceOffset(r.info.m_bHasHeader, hi)
                << ", \"score\": " << c.score << ", \"points\": [";
            for (std::size_t i = 0; i < c.pointCount; ++i)
                out << (i ? ", " : "") << "{\"weight\": " << c.points[i].weight
                    << ", \"reason\": " << JsonString(DescribeScorePoint(c.points[i])) << "}";
            out << "]}";
        }
        out << "], \"smallFileRule\": " << (r.exam.smallFileRuleApplied ? "true" : "false")
            << ", \"chosen\": " << JsonString(ChoiceReason(r));
    }
    out << "}";
}

} // namespace tavrin::cli
