// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin rom-info: what Quorvel's preview dialog or Tessalo's window shows for ROM files, plus the
// facts behind it. tavrin fix-checksum: Tessalo's "Fix CRC".
#include "command.h"
#include "rom/rom_archive.h"
#include "rom/rom_header.h"
#include "rom/rom_source.h"
#include "rom_report.h"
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

// Examines SNES headers under a chosen set of rules and can repair a stored checksum pair.
// RunRomInfo either hands a folder to RunRomScan or puts each file through Examine and prints its
// report. RunFixChecksum uses one finder throughout: LoadRomFile must run first, because its
// outcome, Info() and LastExamination() decide whether a repair is possible or needed before
// OnFixCrc writes to the file.
const HeaderRules* RulesByName(const std::string& name)
{
    for (const auto* rules : {&kQuorvelRules, &kTessaloRules})
        if (rules->name == name)
            return rules;
    // Null means the name matched neither set, which the caller turns into a usage error. The
    // comparison is exact, including case.
    return nullptr;
}

// Works in two modes, a folder scan with -r and a list of files without it. The argument checks
// come first because the JSON branch prints its opening bracket before any file is examined.
int RunRomInfo(ArgList& args)
{
    const bool json = args.TakeFlag("--json");
    const bool csv = args.TakeFlag("--csv");
    const bool explain = args.TakeFlag("--explain");
    const bool recursive = args.TakeFlag("-r") || args.TakeFlag("--recursive");
    const auto rulesName = args.TakeOption("--rules");
    const auto files = args.TakePositionals();
    if (!args.Error().empty())
        return UsageError("rom-info", args.Error());
    // The default goes through the same lookup as a given name, so the literal must stay equal to
    // the name in kQuorvelRules; otherwise running without --rules would end in a usage error.
    const HeaderRules* rules = RulesByName(rulesName.value_or("quorvel"));
    if (!rules)
        return UsageError("rom-info", "--rules must be quorvel or tessalo");
    if (files.empty())
        return UsageError("rom-info", recursive ? "no folder given" : "no ROM file given");
    if (json && csv)
        return UsageError("rom-info", "--json and --csv exclude each other");
    if (recursive)
    {
        if (files.size() != 1 || explain)
            return UsageError("rom-info", "-r takes one folder and no --explain");
        // The order of the two tests does not matter, since --json together with --csv was refused
        // above.
        return RunRomScan(files[0],
                          json  ? ScanFormat::Json
                          : csv ? ScanFormat::Csv
                                : ScanFormat::Text,
                          *rules);
    }
    // The scan has returned by now, so --csv here means it was given without -r; it is refused
    // instead of being silently ignored.
    if (csv)
        return UsageError("rom-info", "--csv goes with -r");

    // Only ever changes from success to failure, so one bad file does not stop the loop: if the
    // second of three fails, all three are still reported and the status is kExitFailure.
    int status = kExitOk;
    if (json)
        std::cout << "[";
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        const FileReport r = Examine(files[i], *rules);
        if (json)
        {
            // An object is written for a failed file too, so the array has one element per
            // argument, in the same order.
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
            // Goes to stderr, which keeps the JSON on stdout parseable when a file fails.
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
    // Tests only the file part of the location, so both a bare archive and ARCHIVE:MEMBER are
    // refused, before the finder loads anything.
    if (const auto where = ParseRomLocation(path); IsArchiveFile(where.file))
    {
        std::cerr << path
                  << ": a ROM in an archive is read-only; take it out of the archive to "
                     "repair its checksum\n";
        return kExitFailure;
    }

    // Declared before the finder, which keeps a pointer to it, so that it is destroyed after the
    // finder.
    CollectingSink sink;
    RomHeaderFinder finder(kTessaloRules, &sink);
    const auto outcome = finder.LoadRomFile(path);
    const auto& info = finder.Info();
    if (outcome == ExamineOutcome::CantOpen)
    {
        // Nothing was read, so there is nothing to repair: trying the write would only add a
        // second, misleading message.
        std::cerr << path << ": "
                  << WithReason(kCantOpenFileMessage, finder.LastExamination().openFailure) << "\n";
        return kExitFailure;
    }
    if (outcome == ExamineOutcome::NoAcceptableHeader)
    {
        // One message for one failure: the load's own message is the reason.
        std::cerr << path << ": " << WithReason(kCantDetectPlaceMessage, kUnknownFormatMessage)
                  << "\n";
        return kExitFailure;
    }
    const std::uint16_t computed = finder.LastExamination().computedComplement;
    // The two values are each other's bitwise inverse: a computed complement of 0x1234 requires
    // the checksum 0xEDCB. Both stored values must match, so a pair with one wrong half is still
    // rewritten. XOR with 0xFFFF stays within 16 bits, while ~ on the promoted int would set the
    // upper bits and the comparison would fail.
    if (outcome == ExamineOutcome::Accepted && info.m_wComplement == computed &&
        info.m_wChecksum == (computed ^ 0xFFFF))
    {
        std::cout << path << ": checksum pair already correct (complement " << Hex(computed, 4)
                  << ", checksum " << Hex(computed ^ 0xFFFF, 4) << ")\n";
        return kExitOk;
    }
    // Drops what the load reported, so that the loop below prints only messages from the repair
    // itself.
    sink.messages.clear();
    const FixCrcResult result = finder.OnFixCrc(path);
    // In these two outcomes result.why is added to each message as the reason; otherwise the
    // message is printed as it is.
    const bool systemFailure = result.outcome == FixCrcOutcome::CantOpenForWriting ||
                               result.outcome == FixCrcOutcome::WriteFailed;
    for (const auto& m : sink.messages)
        std::cerr << path << ": " << (systemFailure ? WithReason(m, result.why) : m) << "\n";
    if (result.outcome != FixCrcOutcome::Fixed)
        return kExitFailure;
    // Decides both the place name and the offset in the success line. That offset is where the
    // complement lies: the start of the header place, which depends on m_bHasHeader and the map
    // mode, plus the field's position within the header.
    const bool hi = finder.Info().m_nMapMode == kMapModeHiRom;
    std::cout << path << ": wrote complement " << Hex(result.complement, 4) << ", checksum "
              << Hex(result.complement ^ 0xFFFF, 4) << " at the " << (hi ? "HiROM" : "LoROM")
              << " header place, file offset "
              << Hex(PlaceOffset(info.m_bHasHeader, hi) + kComplementOffsetInHeader, 5) << "\n";
    return kExitOk;
}

// The usage text states the option rules and exit statuses that RunRomInfo enforces, so a change
// to one has to be made in the other.
const CommandRegistration kRomInfo({
    "rom-info",
    "show the SNES header of ROM files, as Quorvel or Tessalo decode it",
    "Usage: tavrin rom-info [--rules quorvel|tessalo] [--json] [--explain] FILE...\n"
    "       tavrin rom-info -r [--rules quorvel|tessalo] [--json | --csv] FOLDER\n"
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
    "  -r, --recursive  walk FOLDER (archives included): one row per ROM with its path, title,\n"
    "                 map, size, Save RAM, country, checksum state and whether Quorvel takes\n"
    "                 it, then a summary line (on stderr with --json or --csv); a progress\n"
    "                 line while stderr is a terminal\n"
    "  --csv          with -r: comma-separated rows under a heading row\n"
    "\n"
    "A FILE may be an archive (zip, 7z, gz, tar.*) holding one ROM, or ARCHIVE:MEMBER.\n"
    "\n"
    "A file that cannot be opened, or has no acceptable header, gets the program's message on\n"
    "stderr; the other files are still examined. Exit status 1 when any file failed.\n",
    RunRomInfo,
});

// Each command needs a registration object of its own; this one shares only the finder and rules
// code with rom-info, not its options.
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
