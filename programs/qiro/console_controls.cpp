// SPDX-License-Identifier: GPL-3.0-or-later
#include "console_controls.h"

namespace tavrin::qiro
{

std::string JoinCommandLine(std::span<const std::string> arguments)
{
    std::string line;
    for (const std::string& argument : arguments)
    {
        // Leading empty arguments add no blank, so {"", "/_TRACE_"} still joins to text that
        // starts with the switch.
        if (!line.empty())
            line += ' ';
        line += argument;
    }
    return line;
}

// A case-sensitive prefix match: "/_TRACE_x" also gives Debug. Neither switch is a prefix of the
// other, so the test order is free.
StartMode ParseStartMode(std::string_view commandLine)
{
    if (commandLine.starts_with(kDebugSwitch))
        return StartMode::Debug;
    if (commandLine.starts_with(kFullDebugSwitch))
        return StartMode::FullDebug;
    return StartMode::Normal;
}

// Null for an id without a row, such as 1007.
const ControlRow* FindControl(int id)
{
    for (const ControlRow& control : kControls)
        if (control.id == id)
            return &control;
    return nullptr;
}

bool IsControlEnabled(const ControlRow& control, StartMode mode)
{
    switch (control.enabledBy)
    {
    case EnabledBy::Always:
        return true;
    case EnabledBy::Debug:
        return mode != StartMode::Normal;
    case EnabledBy::FullDebug:
        return mode == StartMode::FullDebug;
    case EnabledBy::Never:
        return false;
    }
    // Reached only by a value outside the enumerators, which leaves the control disabled.
    return false;
}

} // namespace tavrin::qiro
