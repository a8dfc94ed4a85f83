// SPDX-License-Identifier: GPL-3.0-or-later
// The faults both fault matrices inject, and how each one is set on an emulator: the reply
// faults take away the operation's key reply, the detach faults strike after the command that
// starts their phase in a healthy run's command log.
#pragma once

#include "emulator/emulator.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::reliability
{

enum class Fault
{
    NoReply,
    ShortReply,
    FlippedByte,
    EndlessErase,
    DetachMidErase,
    DetachMidWrite,
    DetachMidSram,
    NoSecondChip,
    UnknownChipId,
};

struct FaultInfo
{
    Fault fault;
    const char* name;
    const char* phase; // log text of the command after which the detach faults strike
};

inline constexpr FaultInfo kFaults[] = {
    {Fault::NoReply, "no reply", nullptr},
    {Fault::ShortReply, "short reply", nullptr},
    {Fault::FlippedByte, "flipped byte", nullptr},
    {Fault::EndlessErase, "endless erase", nullptr},
    {Fault::DetachMidErase, "detach mid-erase", "erase sector"},
    {Fault::DetachMidWrite, "detach mid-write", "write flash"},
    {Fault::DetachMidSram, "detach mid-Save-RAM", "save ram"},
    {Fault::NoSecondChip, "no second chip", nullptr},
    {Fault::UnknownChipId, "unknown chip id", nullptr},
};

inline constexpr std::uint32_t kFlipAddress = 0x100; // inside the first packet every read gets

// The index (1-based command count) of the first logged command holding phase.
inline std::optional<std::uint64_t> CommandsUpTo(const std::vector<std::string>& log,
                                                 const char* phase)
{
    std::uint64_t count = 0;
    for (const std::string& line : log)
    {
        if (line.starts_with("ignored"))
            continue;
        ++count;
        if (line.find(phase) != std::string::npos)
            return count;
    }
    return std::nullopt;
}

// Sets fault on options; false when it is a detach fault whose phase the healthy run's log
// does not hold (the operation has no such phase).
inline bool ApplyFault(const FaultInfo& fault, std::uint8_t keyOpcode,
                       const std::vector<std::string>& cleanLog, emu::EmulatorOptions& options)
{
    auto& faults = options.interpreter.faults;
    switch (fault.fault)
    {
    case Fault::NoReply:
        faults.noReplyOpcode = keyOpcode;
        return true;
    case Fault::ShortReply:
        faults.shortReplyOpcode = keyOpcode;
        return true;
    case Fault::FlippedByte:
        faults.flipReadAddress = kFlipAddress;
        return true;
    case Fault::EndlessErase:
        faults.eraseNeverCompletes = true;
        return true;
    case Fault::NoSecondChip:
        options.chips[1] = emu::ChipConfig{};
        return true;
    case Fault::UnknownChipId:
        options.chips[0].chipId = 0x1234;
        return true;
    default:
        if (const auto n = CommandsUpTo(cleanLog, fault.phase))
        {
            faults.detachAfterCommands = *n;
            return true;
        }
        return false;
    }
}

} // namespace tavrin::reliability
