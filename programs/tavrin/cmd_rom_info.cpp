// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin rom-info: what Quorvel's preview dialog or Tessalo's window shows for ROM files, plus the
// facts behind it. tavrin fix-checksum: Tessalo's "Fix CRC".
#include "command.h"
#include "rom/rom_header.h"
#include "text_output.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

namespace tavrin::cli
{
namespace
{

using namespace tavrin::rom;

// Header titles are single bytes; show them as ISO-8859-1, control bytes as '?'.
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

std::string Hex(uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// The CLI's window: keeps the texts the decoder shows, and its messages.
class CollectingSink : public HeaderFieldSink
{
public:
    void ShowField(HeaderField field, std::string_view text) override
    {
        fields[field] = std::string(text);
    }
    void ClearHeaderFields() override { fields.clear(); }
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }

    std::map<HeaderField, std::string> fields;
    std::vector<std::string> messages;
};

struct FieldName
{
    HeaderField field;
    const char* label; // as the windows label it
    const char* key;   // in --json
};

constexpr FieldName kFieldNames[] = {
    {HeaderField::kTitle, "Game title:", "title"},
    {HeaderField::kRomMakeup, "ROM makeup:", "romMakeup"},
    {HeaderField::kRomType, "ROM type:", "romType"},
    {HeaderField::kRomSize, "ROM size:", "romSize"},
    {HeaderField::kSramSize, "SRAM size:", "sramSize"},
    {HeaderField::kCountry, "Country:", "country"},
    {HeaderField::kLicense, "License:", "license"},
    {HeaderField::kVersion, "Game Version:", "version"},
};

const char* PlaceName(bool hiRom)
{
    return hiRom ? "HiROM" : "LoROM";
}

uint64_t PlaceOffset(bool hasHeader, bool hiRom)
{
    return (hasHeader ? kCopierHeaderBytes : 0) + (hiRom ? kHiRomHeaderOffset : kLoRomHeaderOffset);
}

// Everything rom-info says about one file.
struct FileReport
{
    std::string path;
    ExamineOutcome outcome;
    std::string message;
    RomHeaderInfo info;
    Examination exam;
    std::map<HeaderField, std::string> fields;
};

FileReport Examine(const std::string& path, const HeaderRules& rules)
{
    CollectingSink sink;
    RomHeaderFinder finder(rules, &sink);
    FileReport r;
    r.path = path;
    r.outcome = finder.LoadRomFile(path);
    r.info = finder.Info();
    r.exam = finder.LastExamination();
    r.fields = sink.fields;
    if (r.outcome == ExamineOutcome::kCantOpen)
        r.message = WithReason(kCantOpenFileMessage, r.exam.openFailure);
    else if (r.outcome == ExamineOutcome::kNoAcceptableHeader)
        r.message = kUnknownFormatMessage;
    return r;
}

bool PairConsistent(const FileReport& r)
{
    return r.info.m_wComplement == r.exam.computedComplement &&
           r.info.m_wChecksum == (r.exam.computedComplement ^ 0xFFFF);
}

std::string ChoiceReason(const FileReport& r)
{
    if (r.outcome != ExamineOutcome::kAccepted)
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

void PrintText(std::ostream& out, const FileReport& r, bool explain)
{
    auto line = [&](const std::string& label, const std::string& value)
    {
        out << "  " << label;
        for (size_t i = label.size(); i < 23; ++i)
            out << ' ';
        out << value << "\n";
    };
    out << r.path << "\n";
    if (r.outcome == ExamineOutcome::kCantOpen)
        return;
    if (r.outcome == ExamineOutcome::kAccepted)
    {
        for (const auto& f : kFieldNames)
        {
            const auto it = r.fields.find(f.field);
            const std::string text = it == r.fields.end() ? "" : it->second;
            line(f.label, f.field == HeaderField::kTitle ? Latin1ToUtf8(text) : text);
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
    if (r.outcome == ExamineOutcome::kAccepted)
    {
        line("Inverse ROM Checksum:",
             FormatChecksumField(r.info.m_wComplement, r.exam.computedComplement));
        line("ROM Checksum:",
             FormatChecksumField(r.info.m_wChecksum, r.exam.computedComplement ^ 0xFFFF));
        line("Checksum pair:", PairConsistent(r) ? "consistent" : "differs from the computed pair");
    }
    if (!explain)
        return;
    for (bool hi : {false, true})
    {
        const CandidateScore& c = hi ? r.exam.hi : r.exam.lo;
        out << "  " << PlaceName(hi) << " place (file offset "
            << Hex(PlaceOffset(r.info.m_bHasHeader, hi), 5) << "): score " << c.score << "\n";
        for (size_t i = 0; i < c.nPoints; ++i)
            out << "    +" << c.points[i].weight << " " << DescribeScorePoint(c.points[i]) << "\n";
    }
    line("Chosen:", ChoiceReason(r));
}

void PrintJson(std::ostream& out, const FileReport& r, bool explain, const HeaderRules& rules)
{
    out << "{\"format\": " << kJsonFormat << ", \"file\": " << JsonString(r.path)
        << ", \"rules\": " << JsonString(rules.name)
        << ", \"ok\": " << (r.outcome == ExamineOutcome::kAccepted ? "true" : "false");
    if (!r.message.empty())
        out << ", \"error\": " << JsonString(r.message);
    if (r.outcome == ExamineOutcome::kCantOpen)
    {
        out << "}";
        return;
    }
    out << ", \"fileLength\": " << r.exam.fileLength
        << ", \"copierHeader\": " << (r.info.m_bHasHeader ? "true" : "false")
        << ", \"romSizeOnDisk\": " << r.info.m_dwRomSize
        << ", \"computedComplement\": " << r.exam.computedComplement
        << ", \"computedChecksum\": " << (r.exam.computedComplement ^ 0xFFFF);
    if (r.outcome == ExamineOutcome::kAccepted)
    {
        const bool hi = r.info.m_nMapMode == kMapModeHiRom;
        out << ", \"headerPlace\": " << JsonString(PlaceName(hi))
            << ", \"headerOffset\": " << PlaceOffset(r.info.m_bHasHeader, hi) << ", \"fields\": {";
        bool first = true;
        for (const auto& f : kFieldNames)
        {
            const auto it = r.fields.find(f.field);
            const std::string text = it == r.fields.end() ? "" : it->second;
            out << (first ? "" : ", ") << JsonString(f.key) << ": "
                << JsonString(f.field == HeaderField::kTitle ? Latin1ToUtf8(text) : text);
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
            out << (hi ? ", " : "") << "{\"place\": " << JsonString(PlaceName(hi))
                << ", \"offset\": " << PlaceOffset(r.info.m_bHasHeader, hi)
                << ", \"score\": " << c.score << ", \"points\": [";
            for (size_t i = 0; i < c.nPoints; ++i)
                out << (i ? ", " : "") << "{\"weight\": " << c.points[i].weight
                    << ", \"reason\": " << JsonString(DescribeScorePoint(c.points[i])) << "}";
            out << "]}";
        }
        out << "], \"smallFileRule\": " << (r.exam.smallFileRuleApplied ? "true" : "false")
            << ", \"chosen\": " << JsonString(ChoiceReason(r));
    }
    out << "}";
}

const HeaderRules* RulesByName(const std::string& name)
{
    for (const auto* rules : {&kQuorvelRules, &kTessaloRules})
        if (rules->name == name)
            return rules;
    return nullptr;
}

int RunRomInfo(ArgList& args)
{
    const bool json = args.TakeFlag("--json");
    const bool explain = args.TakeFlag("--explain");
    const auto rulesName = args.TakeOption("--rules");
    const auto files = args.TakePositionals();
    if (!args.Error().empty())
        return UsageError("rom-info", args.Error());
    const HeaderRules* rules = RulesByName(rulesName.value_or("quorvel"));
    if (!rules)
        return UsageError("rom-info", "--rules must be quorvel or tessalo");
    if (files.empty())
        return UsageError("rom-info", "no ROM file given");

    int status = kExitOk;
    if (json)
        std::cout << "[";
    for (size_t i = 0; i < files.size(); ++i)
    {
        const FileReport r = Examine(files[i], *rules);
        if (json)
        {
            std::cout << (i ? ",\n " : "");
            PrintJson(std::cout, r, explain, *rules);
        }
        else
        {
            if (i)
                std::cout << "\n";
            PrintText(std::cout, r, explain);
        }
        if (!r.message.empty())
        {
            std::cerr << files[i] << ": " << r.message << "\n";
            status = kExitFailure;
        }
    }
    if (json)
        std::cout << "]\n";
    return status;
}

int RunFixChecksum(ArgList& args)
{
    const auto files = args.TakePositionals();
    if (!args.Error().empty())
        return UsageError("fix-checksum", args.Error());
    if (files.size() != 1)
        return UsageError("fix-checksum", "give exactly one ROM file");
    const std::string& path = files[0];

    CollectingSink sink;
    RomHeaderFinder finder(kTessaloRules, &sink);
    const auto outcome = finder.LoadRomFile(path);
    const auto& info = finder.Info();
    if (outcome == ExamineOutcome::kCantOpen)
    {
        // Nothing was read, so there is nothing to repair: trying the write would only add a
        // second, misleading message.
        std::cerr << path << ": "
                  << WithReason(kCantOpenFileMessage, finder.LastExamination().openFailure) << "\n";
        return kExitFailure;
    }
    if (outcome == ExamineOutcome::kNoAcceptableHeader)
    {
        // One message for one failure: the load's own message is the reason.
        std::cerr << path << ": " << WithReason(kCantDetectPlaceMessage, kUnknownFormatMessage)
                  << "\n";
        return kExitFailure;
    }
    const uint16_t computed = finder.LastExamination().computedComplement;
    if (outcome == ExamineOutcome::kAccepted && info.m_wComplement == computed &&
        info.m_wChecksum == (computed ^ 0xFFFF))
    {
        std::cout << path << ": checksum pair already correct (complement " << Hex(computed, 4)
                  << ", checksum " << Hex(computed ^ 0xFFFF, 4) << ")\n";
        return kExitOk;
    }
    sink.messages.clear();
    const FixCrcResult result = finder.OnFixCrc(path);
    const bool systemFailure = result.outcome == FixCrcOutcome::kCantOpenForWriting ||
                               result.outcome == FixCrcOutcome::kWriteFailed;
    for (const auto& m : sink.messages)
        std::cerr << path << ": " << (systemFailure ? WithReason(m, result.why) : m) << "\n";
    if (result.outcome != FixCrcOutcome::kFixed)
        return kExitFailure;
    const bool hi = finder.Info().m_nMapMode == kMapModeHiRom;
    std::cout << path << ": wrote complement " << Hex(result.complement, 4) << ", checksum "
              << Hex(result.complement ^ 0xFFFF, 4) << " at the " << (hi ? "HiROM" : "LoROM")
              << " header place, file offset "
              << Hex(PlaceOffset(info.m_bHasHeader, hi) + kComplementOffsetInHeader, 5) << "\n";
    return kExitOk;
}

const CommandRegistration kRomInfo({
    "rom-info",
    "show the SNES header of ROM files, as Quorvel or Tessalo decode it",
    "Usage: tavrin rom-info [--rules quorvel|tessalo] [--json] [--explain] FILE...\n"
    "\n"
    "Examines each FILE as Quorvel's file dialog (the default) or Tessalo's window does:\n"
    "finds the SNES internal header at the LoROM or HiROM place, decodes every field the\n"
    "window shows, and compares the stored checksum pair with the one computed from the file.\n"
    "\n"
    "  --rules NAME   quorvel (default) or tessalo: the two programs' scoring rules and\n"
    "                 ROM size tables differ\n"
    "  --json         one JSON array, an object per file\n"
    "  --explain      both candidates' scores, each point with its reason, and why a place\n"
    "                 was chosen\n"
    "\n"
    "A file that cannot be opened, or has no acceptable header, gets the program's message on\n"
    "stderr; the other files are still examined. Exit status 1 when any file failed.\n",
    RunRomInfo,
});

const CommandRegistration kFixChecksum({
    "fix-checksum",
    "write the correct checksum pair into a ROM file (Tessalo's Fix CRC)",
    "Usage: tavrin fix-checksum FILE\n"
    "\n"
    "Examines FILE with Tessalo's rules and, when its stored checksum pair differs from the\n"
    "computed one, rewrites the pair in place at the header found (tavrin rom-info --rules\n"
    "tessalo shows which place that is). Only those four bytes of the file change. A file\n"
    "with no header place is refused.\n"
    "\n"
    "Exit status: 0 repaired or already correct, 1 a file that cannot be read, written or has\n"
    "no header place, 2 usage error.\n",
    RunFixChecksum,
});

} // namespace
} // namespace tavrin::cli
