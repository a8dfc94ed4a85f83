// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin settings: every setting of the tool set with its value and where the value came from.
#include "command.h"
#include "settings/settings.h"
#include "text_output.h"

#include <iostream>

namespace tavrin::cli
{

namespace
{

// Prints each setting with its resolved value and the source it came from, as text or as one JSON
// object, followed by the problems found in the settings file and the environment. The static
// registration at the end puts the command into the shared list, where RunTool finds it by name
// and calls its function with the remaining arguments. Problems are only reported: a run with
// valid arguments ends in kExitOk however many there are.
const char* const kUsage =
    "Usage: tavrin settings [--json]\n"
    "\n"
    "Lists every setting of the tool set: its key in the settings file, its environment\n"
    "variable, the value in force and where it comes from (environment, file or default).\n"
    "An environment variable wins over the file; the file wins over the default. A line of\n"
    "the file or an environment variable whose value cannot be used is listed as a problem,\n"
    "and the value in force comes from the next source down.\n"
    "\n"
    "Options:\n"
    "  --json   print the settings as one JSON object\n";

// The words go into the JSON output as well as the text listing, so changing one changes what
// scripts read. The switch has no default label, which lets a compiler warn about a new
// enumerator; Default shares the final return.
const char* SourceName(settings::SettingSource source)
{
    switch (source)
    {
    case settings::SettingSource::Override:
        return "option";
    case settings::SettingSource::Environment:
        return "environment";
    case settings::SettingSource::File:
        return "file";
    case settings::SettingSource::Default:
        break;
    }
    return "default";
}

int RunSettings(ArgList& args)
{
    // Has to come before TakePositionals, which reports a leftover "--json" as an unknown option.
    const bool json = args.TakeFlag("--json");
    // TakePositionals goes through the whole list before Error() is read, so for "foo --bar" the
    // message is the unknown option rather than "takes no arguments".
    if (!args.TakePositionals().empty() || !args.Error().empty())
        return UsageError("settings", args.Error().empty() ? "takes no arguments" : args.Error());

    const std::string file = settings::SettingsFilePath().string();
    const std::vector<settings::SettingsFileProblem> problems = settings::SettingsFileProblems();
    const std::vector<settings::SettingsEnvProblem> envProblems = settings::EnvironmentProblems();
    if (json)
    {
        std::cout << "{\"format\": " << kJsonFormat << ", \"file\": " << JsonQuote(file)
                  << ", \"settings\": [";
        // Empty before the first element and a comma before each later one, because JSON allows no
        // trailing comma.
        const char* separator = "";
        for (const settings::Setting* s : settings::kAllSettings)
        {
            const auto [value, source] = settings::Resolve(*s);
            std::cout << separator << "\n  {\"key\": " << JsonQuote(s->key)
                      << ", \"env\": " << JsonQuote(s->envVar)
                      << ", \"value\": " << JsonQuote(value)
                      << ", \"source\": " << JsonQuote(SourceName(source))
                      << ", \"summary\": " << JsonQuote(s->summary) << "}";
            separator = ",";
        }
        std::cout << "\n], \"problems\": [";
        // Reset once for both loops below, since they fill the same array: the first environment
        // problem needs a comma if a file problem came before it. Readers tell the entries apart
        // by their "line" or "env" key.
        separator = "";
        for (const settings::SettingsFileProblem& p : problems)
        {
            std::cout << separator << "\n  {\"line\": " << p.line
                      << ", \"what\": " << JsonQuote(p.what) << "}";
            separator = ",";
        }
        for (const settings::SettingsEnvProblem& p : envProblems)
        {
            std::cout << separator << "\n  {\"env\": " << JsonQuote(p.variable)
                      << ", \"what\": " << JsonQuote(p.what) << "}";
            separator = ",";
        }
        // A separator that is still empty means neither loop wrote an entry, so the array closes
        // on the same line as "[]".
        std::cout << (*separator == '\0' ? "]}\n" : "\n]}\n");
        return kExitOk;
    }

    std::cout << "Settings file: " << (file.empty() ? "(no home folder)" : file) << "\n\n";
    for (const settings::Setting* s : settings::kAllSettings)
    {
        const auto [value, source] = settings::Resolve(*s);
        // An empty value reads "(not set)" here, while the JSON output gives it as an empty
        // string.
        std::cout << s->key << " (" << s->envVar << ")\n"
                  << "    " << s->summary << "\n"
                  << "    value: " << (value.empty() ? "(not set)" : PrintableText(value)) << "  ["
                  << SourceName(source) << "]\n";
    }
    if (!problems.empty())
    {
        std::cout << "\nLines of the settings file not used as written:\n";
        for (const settings::SettingsFileProblem& p : problems)
            std::cout << "    " << file << ":" << p.line << ": " << PrintableText(p.what) << "\n";
    }
    if (!envProblems.empty())
    {
        std::cout << "\nEnvironment variables not used:\n";
        for (const settings::SettingsEnvProblem& p : envProblems)
            std::cout << "    " << p.variable << ": " << PrintableText(p.what) << "\n";
    }
    return kExitOk;
}

const CommandRegistration kRegistration{
    {"settings", "list the settings, their values and where they come from", kUsage, RunSettings}};

} // namespace

} // namespace tavrin::cli
