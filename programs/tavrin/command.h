// SPDX-License-Identifier: GPL-3.0-or-later
// Subcommands of the tavrin tool. A command is a name, a one-line summary, its usage text and a
// function; each cmd_*.cpp registers its commands with a static CommandRegistration.
#pragma once

#include "device/device_ref.h"
#include "device/device_result.h"
#include "device/device_session.h"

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

// "no device found", naming the wanted device when one is selected (--device or
// TAVRIN_DEVICE) and pointing to tavrin doctor, which tells why.
std::string NoDeviceMessage(const device::DeviceSelector& selector);

// Why the device could not be had: "device busy: in use by another program (pid 4242,
// tavrin)", the no-device message, or the reason ("permission denied: ...").
std::string DeviceFailureMessage(const device::DeviceSelector& selector,
                                 const device::DeviceResult& result);

// The device of one command: the target read once from --device and the settings, and the
// session that holds the device from the command's first link to its last.
struct CommandDevice
{
    device::DeviceTarget target;
    device::DeviceSession session;

    // Reads the target and takes the session. kExitOk, or kExitFailure with the reason printed
    // as "tavrin COMMAND: ..." (a bad setting, a busy or missing device).
    int Open(const std::string& command, const std::optional<std::string>& deviceOption);
};

// Prints "tavrin: <message>" to stderr and returns kExitUsage, for argument errors.
int UsageError(const std::string& commandName, const std::string& message);

} // namespace tavrin::cli
