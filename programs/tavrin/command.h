// SPDX-License-Identifier: GPL-3.0-or-later
// Subcommands of the tavrin tool. A command is a name, a one-line summary, its usage text and a
// function; each cmd_*.cpp registers its commands with a static CommandRegistration.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::cli
{

// Exit statuses of every command.
enum ExitStatus : int
{
    kExitOk = 0,
    kExitFailure = 1,
    kExitUsage = 2,
};

// The arguments after the command name, with simple GNU-style parsing:
// "--name value", "--name=value", flags, and positionals ("--" ends options).
class ArgList
{
public:
    explicit ArgList(std::vector<std::string> args) : m_args(std::move(args)) {}

    // Takes a flag if present (e.g. "--json").
    bool TakeFlag(const std::string& name);
    // Takes "--name value" or "--name=value". Sets m_error when the value is missing.
    std::optional<std::string> TakeOption(const std::string& name);
    // Every value given for a repeatable option, in order.
    std::vector<std::string> TakeOptionAll(const std::string& name);
    // What is left once every option was taken: the positionals. Anything else still starting
    // with "-" is an unknown option and makes Error() non-empty.
    std::vector<std::string> TakePositionals();

    const std::string& Error() const { return m_error; }

private:
    std::vector<std::string> m_args;
    std::string m_error;
};

struct Command
{
    std::string name;
    std::string summary;                   // one line, for "tavrin --help"
    std::string usage;                     // full text, for "tavrin NAME --help"
    std::function<int(ArgList& args)> run; // returns an ExitStatus
};

std::vector<Command>& Commands();

struct CommandRegistration
{
    explicit CommandRegistration(Command command);
};

// Runs the tool as main() does; argv[0] is the program name. Output goes to stdout/stderr.
int RunTool(const std::vector<std::string>& argv);

// "no device found", naming the device setting when one is set (--device or TAVRIN_DEVICE)
// and pointing to tavrin doctor, which tells why.
std::string NoDeviceMessage();

// Prints "tavrin: <message>" to stderr and returns kExitUsage, for argument errors.
int UsageError(const std::string& commandName, const std::string& message);

} // namespace tavrin::cli
