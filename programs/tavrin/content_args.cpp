// SPDX-License-Identifier: GPL-3.0-or-later
#include "content_args.h"

#include "content/latin1.h"
#include "rom/rom_header.h"
#include "rom/rom_source.h"
#include "terminal_sink.h"
#include "text_output.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace tavrin::cli
{

using content::ContentPlan;
using content::PlanEntry;

// Turns a command's ROM files and per-entry edits into a content plan, and prints plans and games
// lists as text or JSON. TakePlanOptions only collects the raw option strings. BuildPlan later
// checks them, loads and examines the ROMs in command-line order, adds them to the plan and then
// applies the edits by entry number. The print functions only read the finished plan or list.
// Failures are reported on stderr and returned as an exit status, so a caller must test
// BuildPlan's result before it uses the plan.
const char* const kPlanOptionsUsage =
    "  --single          Single ROM mode: one ROM alone from offset 0, no menu\n"
    "  --force           take a file without an acceptable SNES header\n"
    "  --title N=TEXT    \"Game Title\" of entry N (counted from 1)\n"
    "  --config N=MAP    \"ROM Configuration\" of entry N: lorom, hirom or the option text\n"
    "  --header N=yes|no \"bHasHeader\" of entry N (a 512-byte copier header)\n"
    "  --patch N=FILE    apply an IPS, BPS or UPS patch to ROM N before it is planned\n"
    "A ROM in an archive (zip, 7z, gz, tar.*) is taken when it is the only one, else name it\n"
    "as ARCHIVE:MEMBER, e.g. \"game.zip:Game (E).sfc\".\n";

namespace
{

// Passed to ContentPlan::AddRom so that its messages reach stderr under the command's name.
// OneLine and PrintableText run first, so each message is written through as one prefixed line.
class StderrMessages : public content::MessagePresenter
{
public:
    explicit StderrMessages(std::string command) : m_command(std::move(command)) {}
    void ShowMessage(std::string_view text) override
    {
        std::cerr << "tavrin " << m_command << ": " << PrintableText(OneLine(text)) << "\n";
    }

private:
    std::string m_command;
};

// "N=VALUE" with 1 <= N <= count.
bool SplitEdit(const std::string& edit, std::size_t count, std::size_t& index, std::string& value)
{
    const auto eq = edit.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(edit.data(), edit.data() + eq, n);
    // The end check makes the whole part before '=' a number, so "2x=Foo" is refused rather than
    // read as 2. A number too large for size_t fails through ec.
    if (ec != std::errc() || end != edit.data() + eq || n == 0 || n > count)
        return false;
    index = n - 1;
    value = edit.substr(eq + 1);
    return true;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for bytes from 0x80 up.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Stores the edits unparsed, since their numbers can only be checked once the ROM count is known.
// It does not fill plan.roms, which the caller must set before CheckPlanArgs or BuildPlan.
void TakePlanOptions(ArgList& args, PlanArgs& plan)
{
    plan.single = args.TakeFlag("--single");
    plan.force = args.TakeFlag("--force");
    plan.titles = args.TakeOptionAll("--title");
    plan.configs = args.TakeOptionAll("--config");
    plan.headers = args.TakeOptionAll("--header");
    plan.patches = args.TakeOptionAll("--patch");
}

int CheckPlanArgs(const std::string& command, const PlanArgs& args)
{
    if (args.roms.empty())
        return UsageError(command, "no ROM file given");
    if (args.single && args.roms.size() != 1)
        return UsageError(command, "--single takes exactly one ROM file");
    return kExitOk;
}

// Works in three passes: pair the patches with ROMs, add each ROM, then apply the property edits.
// The first error returns at once and nothing is rolled back, so after a failure the plan can hold
// the ROMs and edits handled so far.
int BuildPlan(const std::string& command, const PlanArgs& args,
              const content::DeviceCapacity& capacity, ContentPlan& plan)
{
    if (const int status = CheckPlanArgs(command, args); status != kExitOk)
        return status;
    plan.SetSingleRom(args.single);
    plan.Clear();

    // Patches first: each is applied before its ROM is examined.
    std::vector<std::string> patchFor(args.roms.size());
    for (const std::string& edit : args.patches)
    {
        std::size_t index = 0;
        std::string file;
        if (!SplitEdit(edit, args.roms.size(), index, file) || file.empty() ||
            !patchFor[index].empty())
            return UsageError(command, "bad --patch " + edit);
        patchFor[index] = file;
    }

    StderrMessages messages(command);
    for (std::size_t i = 0; i < args.roms.size(); ++i)
    {
        const std::string& file = args.roms[i];
        rom::LoadedRom loaded = rom::LoadRom(file, patchFor[i]);
        if (!loaded.Ok())
        {
            // Only a failed open is given a system reason. Other load errors, such as a refused
            // archive or patch, bring their own text, which may span several lines.
            std::cerr << "tavrin " << command << ": " << file << ": "
                      << (loaded.CantOpen()
                              ? WithReason(rom::kCantOpenFileMessage, loaded.OpenFailure())
                              : PrintableLines(loaded.Error()))
                      << "\n";
            return kExitFailure;
        }
        rom::RomHeaderFinder finder(rom::kQuorvelRules);
        const rom::ExamineOutcome outcome = finder.LoadRomFile(loaded.Reader());
        // With --force any outcome other than Accepted is let through, and the choice below is
        // built from whatever finder.Info() holds after the examination.
        if (outcome != rom::ExamineOutcome::Accepted && !args.force)
        {
            std::cerr << "tavrin " << command << ": " << file << ": "
                      << PrintableText(OneLine(content::kMsgRomNotValid))
                      << " (--force answers yes)\n";
            return kExitFailure;
        }
        content::RomChoice choice = content::MakeRomChoice(finder.Info(), loaded, patchFor[i]);
        // Both Added outcomes go on to the next ROM. Any other outcome ends the command without a
        // message from here, as AddRom was given the presenter to speak through.
        switch (plan.AddRom(choice, capacity, messages))
        {
        case content::AddOutcome::Added:
        case content::AddOutcome::AddedWithoutSram:
            break;
        default:
            return kExitFailure;
        }
    }

    // The edits are checked against the entries in the plan, whereas the patches above were
    // checked against the ROM arguments.
    const std::size_t count = plan.Entries().size();
    // Shared by the three edit options. An edit is refused when its number is bad, when toValue
    // returns no value, or when SetValue rejects the value. Edits run in command-line order and
    // stop at the first refusal.
    auto apply = [&](const std::vector<std::string>& edits, const char* option,
                     std::size_t property, auto toValue)
    {
        for (const std::string& edit : edits)
        {
            std::size_t index = 0;
            std::string text;
            std::optional<content::PropertyValue> value;
            if (SplitEdit(edit, count, index, text))
                value = toValue(text);
            if (!value || !plan.SetValue(index, property, *value))
                return UsageError(command, std::string("bad ") + option + " " + edit);
        }
        return int{kExitOk};
    };
    const auto options = content::RomConfigurationOptions();
    auto title = [](const std::string& t) { return std::optional<content::PropertyValue>(t); };
    // Accepts short names in any letter case for the first two options, so "LoROM" and "lo" both
    // pick options[0]. Other text is passed on with its case unchanged, leaving SetValue to accept
    // or refuse it.
    auto config = [&](const std::string& t) -> std::optional<content::PropertyValue>
    {
        const std::string l = Lower(t);
        if (l == "lorom" || l == "lo")
            return options[0];
        if (l == "hirom" || l == "hi")
            return options[1];
        return t;
    };
    auto header = [](const std::string& t) -> std::optional<content::PropertyValue>
    {
        const std::string l = Lower(t);
        if (l == "yes" || l == "true" || l == "1")
            return true;
        if (l == "no" || l == "false" || l == "0")
            return false;
        // No value makes apply report the edit as bad, so a word such as "maybe" is not taken for
        // "no".
        return std::nullopt;
    };
    // Each later option runs only while the status is still kExitOk, so one bad edit gives one
    // usage error.
    int status = apply(args.titles, "--title", content::kPropGameTitle, title);
    if (status == kExitOk)
        status = apply(args.configs, "--config", content::kPropRomConfiguration, config);
    if (status == kExitOk)
        status = apply(args.headers, "--header", content::kPropHasHeader, header);
    return status;
}

void PrintPlan(const ContentPlan& plan)
{
    for (const PlanEntry& entry : plan.Entries())
    {
        std::printf("%s\n", PrintableText(entry.groupName).c_str());
        for (std::size_t i = 0; i < content::kPropertyCount; ++i)
        {
            // The std::string copy supplies the terminated text that %s needs.
            std::printf("  %-19s %s\n", std::string(content::kEntryProperties[i].name).c_str(),
                        PrintableText(entry.DisplayText(i)).c_str());
        }
    }
}

// Each separator is written before its element, so no trailing comma can appear. An empty plan
// gives "[]", as the opening bracket is followed directly by the closing one.
std::string PlanJson(const ContentPlan& plan)
{
    std::ostringstream out;
    out << "[";
    const auto& entries = plan.Entries();
    for (std::size_t e = 0; e < entries.size(); ++e)
    {
        out << (e ? ",\n" : "\n")
            << "    {\"group\": " << JsonQuote(content::Utf8ToLatin1(entries[e].groupName));
        for (std::size_t i = 0; i < content::kPropertyCount; ++i)
        {
            const std::string text = entries[e].DisplayText(i);
            // Properties that hold a bool are written without quotes, and the rest become JSON
            // strings.
            out << ", " << JsonQuote(content::kEntryProperties[i].name) << ": "
                << (std::holds_alternative<bool>(entries[e].values[i])
                        ? text
                        : JsonQuote(content::Utf8ToLatin1(text)));
        }
        out << "}";
    }
    out << (entries.empty() ? "]" : "\n  ]");
    return out.str();
}

void PrintGamesList(std::span<const content::GamesListRecord> games)
{
    // Prints "1 game" but "0 games", and an empty list ends after this line without a table
    // heading.
    std::printf("Games list: %zu game%s\n", games.size(), games.size() == 1 ? "" : "s");
    if (games.empty())
        return;
    std::printf("  %2s  %-22s  %4s  %4s  %4s  %5s  %5s\n", "#", "Title", "Mode", "Bank", "Slot",
                "Pages", "Reset");
    for (std::size_t i = 0; i < games.size(); ++i)
    {
        const auto& g = games[i];
        // The row number starts at 1. The braces around unsigned widen the fields to the type that
        // %u expects and would not compile if a value could be lost.
        std::printf("  %2zu  %-22s  0x%.2X  0x%.2X  %4u  %5u  0x%.4X\n", i + 1,
                    PrintableText(g.TitleText()).c_str(), g.romMode, g.firstBank,
                    unsigned{g.sramSlot}, unsigned{g.pages}, unsigned{g.resetVector});
    }
}

// Writes numbers in decimal, including the mode, bank and reset vector that the text table shows
// in hex. The unsigned conversion matters because a stream prints an 8-bit integer type as a
// character.
std::string GamesListJson(std::span<const content::GamesListRecord> games)
{
    std::ostringstream out;
    out << "[";
    for (std::size_t i = 0; i < games.size(); ++i)
    {
        const auto& g = games[i];
        out << (i ? ",\n" : "\n") << "    {\"title\": " << JsonQuote(g.TitleText())
            << ", \"romMode\": " << unsigned{g.romMode}
            << ", \"firstBank\": " << unsigned{g.firstBank}
            << ", \"sramSlot\": " << unsigned{g.sramSlot} << ", \"pages\": " << unsigned{g.pages}
            << ", \"resetVector\": " << g.resetVector << "}";
    }
    out << (games.empty() ? "]" : "\n  ]");
    return out.str();
}

} // namespace tavrin::cli
