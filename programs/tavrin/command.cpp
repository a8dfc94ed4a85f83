// SPDX-License-Identifier: GPL-3.0-or-later
#include "command.h"

#include "device/socket_bus.h"
#include "settings/settings.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace tavrin::cli
{

// Holds the frame that the commands share: argument parsing, the command list, opening the device
// and the dispatch from the command line. Static registrations fill the list, and RunTool looks up
// the name, answers help requests itself and passes the other arguments on as an ArgList. Each
// Take method removes what it matches, so a command takes flags and options first, positionals
// last, and then checks Error(). Flags and options are searched for only up to a "--".
bool ArgList::TakeFlag(const std::string& name)
{
    for (auto it = m_args.begin(); it != m_args.end(); ++it)
    {
        if (*it == "--")
            break;
        if (*it == name)
        {
            m_args.erase(it);
            return true;
        }
    }
    return false;
}

// Goes through TakeOptionAll so that earlier repeats leave the list too; otherwise TakePositionals
// would report them as unknown options. "--game 1 --game=2" gives 2.
std::optional<std::string> ArgList::TakeOption(const std::string& name)
{
    auto values = TakeOptionAll(name);
    if (values.empty())
        return std::nullopt;
    return values.back(); // the last one given wins
}

// Matches both spellings in one pass, which keeps the values in command-line order. The argument
// after a bare name is taken as its value even if it starts with a dash.
std::vector<std::string> ArgList::TakeOptionAll(const std::string& name)
{
    std::vector<std::string> values;
    for (auto it = m_args.begin(); it != m_args.end();)
    {
        if (*it == "--")
            break;
        if (*it == name)
        {
            // The name is the last argument. It is removed so that it is not reported again as
            // unknown, and the values found before it are still returned, so callers must check
            // Error().
            if (it + 1 == m_args.end())
            {
                m_error = name + " needs a value";
                m_args.erase(it);
                break;
            }
            values.push_back(*(it + 1));
            // erase returns the element after the removed pair; the loop header has no increment,
            // so that element is not skipped.
            it = m_args.erase(it, it + 2);
            continue;
        }
        // The "=" is part of the compared prefix, so "--gamepad=1" does not match "--game".
        // "--game=" gives an empty value, not an error.
        if (it->rfind(name + "=", 0) == 0)
        {
            values.push_back(it->substr(name.size() + 1));
            it = m_args.erase(it);
            continue;
        }
        ++it;
    }
    return values;
}

std::vector<std::string> ArgList::TakePositionals()
{
    std::vector<std::string> positionals;
    bool optionsEnded = false;
    for (const auto& a : m_args)
    {
        // Only the first "--" is dropped. Everything after it is a positional, a second "--" or a
        // name such as "-x" included.
        if (!optionsEnded && a == "--")
        {
            optionsEnded = true;
            continue;
        }
        // The size test lets a lone "-" through as a positional.
        if (!optionsEnded && a.size() > 1 && a[0] == '-')
        {
            // The first error is kept, so a missing option value noted earlier is not hidden by an
            // unknown option.
            if (m_error.empty())
                m_error = "unknown option " + a;
            continue;
        }
        positionals.push_back(a);
    }
    m_args.clear();
    return positionals;
}

// The function-local static is built on the first call. Registrations in other source files run
// during static initialization in no fixed order between files, and a plain global vector might
// not exist yet when they add to it.
std::vector<Command>& Commands()
{
    static std::vector<Command> commands;
    return commands;
}

CommandRegistration::CommandRegistration(Command command)
{
    Commands().push_back(std::move(command));
}

std::string NoDeviceMessage(const device::DeviceSelector& selector)
{
    return (selector.kind == device::DeviceSelector::Kind::First
                ? std::string("no device found")
                : "no device " + selector.value + " found") +
           " (tavrin doctor tells why)";
}

std::string DeviceFailureMessage(const device::DeviceSelector& selector,
                                 const device::DeviceResult& result)
{
    switch (result.failure)
    {
    case device::DeviceFailure::Busy:
        return "device busy: " + result.Text();
    case device::DeviceFailure::NotFound:
        return NoDeviceMessage(selector);
    default:
        return "cannot use the device: " + result.Text();
    }
}

int CommandDevice::Open(const std::string& command, const std::optional<std::string>& deviceOption)
{
    std::string error;
    auto read = device::TargetFromSettings(deviceOption, error);
    if (!read)
    {
        std::cerr << "tavrin " << command << ": setting " << error << "\n";
        return kExitFailure;
    }
    // Stored before the session is acquired, because the failure message below reads the selector
    // from it.
    target = *read;
    if (const device::DeviceResult held = session.Acquire(target); !held)
    {
        // A root that is refused is the likelier reason for a missing device: say so first.
        const device::SocketBusRoot root = device::ResolveSocketBusRoot(false);
        // Only a missing device can be explained by the root; a busy one was found. A root that
        // simply does not exist adds no line of its own, and the usual message follows in either
        // case.
        if (held.failure == device::DeviceFailure::NotFound && !root.Ok() && !root.missing)
            std::cerr << "tavrin " << command << ": " << root.error << "\n";
        std::cerr << "tavrin " << command << ": " << DeviceFailureMessage(target.selector, held)
                  << "\n";
        return kExitFailure;
    }
    return kExitOk;
}

int UsageError(const std::string& commandName, const std::string& message)
{
    std::cerr << "tavrin " << commandName << ": " << message << "\n"
              << "Try 'tavrin " << commandName << " --help'.\n";
    return kExitUsage;
}

static void PrintToolHelp(std::ostream& out)
{
    // Sorts a copy, since registration order depends on how the files were linked.
    auto sorted = Commands();
    std::sort(sorted.begin(), sorted.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    out << "Usage: tavrin COMMAND [OPTIONS] [ARGS]\n\n"
           "The Tavrin device's tools on the command line.\n\nCommands:\n";
    for (const auto& c : sorted)
    {
        out << "  " << c.name;
        // Pads the name to 16 columns: "sram-write" has 10 characters and gets 6 spaces. A name of
        // 16 or more would run into its summary.
        for (std::size_t i = c.name.size(); i < 16; ++i)
            out << ' ';
        out << c.summary << "\n";
    }
    out << "\n'tavrin COMMAND --help' tells more about a command.\n"
           "Exit status: 0 success, 1 failure, 2 usage error.\n";
}

int RunTool(const std::vector<std::string>& argv)
{
    // A missing command is a usage error, so the help goes to standard error with status 2; help
    // that was asked for goes to standard output with status 0.
    if (argv.size() < 2)
    {
        PrintToolHelp(std::cerr);
        return kExitUsage;
    }
    const std::string& name = argv[1];
    if (name == "--help" || name == "-h" || name == "help")
    {
        PrintToolHelp(std::cout);
        return kExitOk;
    }
    if (name == "--version")
    {
        std::cout << "tavrin " TAVRIN_VERSION "\n";
        return kExitOk;
    }
    for (const auto& c : Commands())
    {
        if (c.name != name)
            continue;
        std::vector<std::string> rest(argv.begin() + 2, argv.end());
        // Looked for before the command parses anything, so help is shown even when the other
        // arguments are wrong, and no device is opened for it.
        if (std::find(rest.begin(), rest.end(), "--help") != rest.end() ||
            std::find(rest.begin(), rest.end(), "-h") != rest.end())
        {
            std::cout << c.usage;
            return kExitOk;
        }
        ArgList args(std::move(rest));
        return c.run(args);
    }
    // An option before the command is the likeliest slip ("tavrin --device X info").
    if (name.starts_with("-"))
        std::cerr << "tavrin: " << name
                  << " is not a command; options go after the command (tavrin COMMAND " << name
                  << " ...)\n";
    else
        std::cerr << "tavrin: unknown command '" << name << "'\n";
    std::cerr << "Try 'tavrin --help'.\n";
    return kExitUsage;
}

} // namespace tavrin::cli
