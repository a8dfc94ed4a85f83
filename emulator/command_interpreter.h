// SPDX-License-Identifier: GPL-3.0-or-later
// The device's command interpreter: one message in from the host's write pipe, at most one
// reply out on its read pipe, with the exact reply sizes the host expects for each opcode.
#pragma once

#include "device/command_packet.h"
#include "emulator/device_model.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrin::emu
{

// The wire format is the link's own (opcodes, packet, reply sizes); only what the host does not
// look at is the emulator's choice.
inline constexpr std::size_t kEraseAckBytes = 4; // 0x45 and the address
inline constexpr std::size_t kMaxDataBytes = device::kMaxBlockCount * device::kBlockSize;

// A parsed 8-byte command packet.
struct Command
{
    std::uint8_t opcode = 0;
    std::array<std::uint8_t, 4> args{};

    std::uint32_t Address() const { return (args[0] << 16) | (args[1] << 8) | args[2]; }
    std::uint8_t Count() const { return args[3]; }
    std::uint32_t Value() const
    {
        return args[0] | (args[1] << 8) | (args[2] << 16) |
               (static_cast<std::uint32_t>(args[3]) << 24);
    }
};

// A packet is exactly 8 bytes ending in "UBC"; anything else is not a command.
std::optional<Command> ParsePacket(std::span<const std::uint8_t> message);

// The identity record's contents.
struct Identity
{
    std::array<std::uint8_t, 4> usbFirmwareVersion{0x01, 0x02, 0x0A, 'a'}; // "%.2X.%.2X.%.2X.%c"
    std::array<std::uint8_t, 4> bootLoaderVersion{0x01, 0x00, 0x00, 'b'};
    std::array<std::uint8_t, 4> fpgaCoreVersion{0x01, 0x00, 0x03, 0x05}; // "...V%.2X"
    std::uint8_t romModes = 0x07;         // Low ROM, High ROM, paged ROM space
    std::uint8_t sramModes = 0x03;        // Low and High BSRAM
    std::uint8_t romCapacityMbit = 64;    // two chips of 32 Mbit
    std::uint16_t sramCapacityKbit = 256; // 32 KiB
    std::string usbChipName = "AT90USB1287";
    std::string fpgaChipName = "Tavrin FPGA";
    std::string memoryChipName = "M29DW323D";
};

// The 64-byte identity reply; nullopt (with error) when the three names and their terminators
// do not fit behind the 17 fixed bytes.
std::optional<std::array<std::uint8_t, device::kIdentityReplySize>>
BuildIdentityRecord(const Identity& identity, std::string& error);

// A reply that comes this much later than the link alone would bring it.
struct LateReply
{
    std::uint8_t opcode = 0;
    std::chrono::milliseconds delay{0};
};

// Faults on demand, each aimed at one failure the host must report.
struct Faults
{
    std::optional<std::uint8_t> noReplyOpcode; // the command runs, its reply is never sent
    // The command runs, its reply is sent late (a slow device, a host that must not wait for it
    // on its window thread); the device serves nothing else meanwhile.
    std::optional<LateReply> lateReply;
    std::optional<std::uint8_t> shortReplyOpcode; // the reply lacks its last byte
    std::optional<std::uint32_t>
        flipReadAddress; // a flash read of this address gives bit 0 flipped
    // Every other Save RAM read of this address gives bit 0 flipped (from the first): a byte
    // changed on its way, which a second read tells.
    std::optional<std::uint32_t> flakySramReadAddress;
    bool eraseNeverCompletes = false;                 // status stays busy after an erase
    std::optional<std::uint64_t> detachAfterCommands; // detach once this many commands were served
    bool detachInDataPhase = false; // detach at the first command with a data phase
};

enum class Timing
{
    Instant, // replies at once, erases complete at once: for tests
    Device,  // like the device on a full-speed USB link
};

// How long things take with Timing::Device (see docs/emulator.md for the sources).
struct DeviceTiming
{
    // Full-speed USB moves at most 19 bulk packets of 64 bytes per 1 ms frame (1.2 MB/s);
    // about 1 MB/s is what a bulk link reaches in practice.
    static constexpr std::uint32_t kBulkBytesPerSecond = 1'000'000;
    // Each command costs at least one frame for its packet and its reply.
    static constexpr std::chrono::microseconds kCommandLatency{1000};
    // Typical block erase time of the flash chips' datasheet for a 64 KiB main block.
    static constexpr std::chrono::milliseconds kLargeSectorErase{800};
    // 8 KiB parameter blocks erase faster; estimated, the datasheet gives one typical figure.
    static constexpr std::chrono::milliseconds kSmallSectorErase{300};
    static constexpr std::uint32_t kLargeSectorBytes = device::kLargeSectorBytes;

    static std::chrono::microseconds Transfer(std::size_t bytes);
    static std::chrono::milliseconds Erase(std::uint32_t sectorBytes);
};

struct InterpreterOptions
{
    Identity identity;
    Faults faults;
    Timing timing = Timing::Instant;
    // How long every sector erase keeps the device busy, whatever the timing; none: the timing's
    // own figure (0 for instant, by sector size for device).
    std::optional<std::chrono::milliseconds> eraseTime;
    SramOutside sramOutside = SramOutside::Ignore;
};

// What the server does with one incoming message.
struct Response
{
    std::optional<std::vector<std::uint8_t>> reply; // one message on the read pipe
    bool detach = false;                            // the device leaves the bus after this
    std::chrono::microseconds busyTime{0};          // the link is busy this long (device timing)
    std::string log;                                // one line for --verbose, empty for nothing
};

class CCommandInterpreter
{
public:
    // One host process's pipe pair: a write command waits there for its data phase.
    struct Session
    {
        std::optional<Command> pendingWrite;
    };

    // Fails (error set) when the identity does not fit its record.
    static std::optional<CCommandInterpreter>
    Create(CDeviceModel& model, InterpreterOptions options, std::string& error);

    Response OnMessage(Session& session, std::span<const std::uint8_t> message,
                       Clock::time_point now);

    std::uint64_t CommandCount() const { return m_commands; }
    const InterpreterOptions& Options() const { return m_options; }

private:
    CCommandInterpreter(CDeviceModel& model, InterpreterOptions options,
                        std::array<std::uint8_t, device::kIdentityReplySize> identity);

    Response Execute(const Command& command, Clock::time_point now);
    Response FinishWrite(const Command& command, std::span<const std::uint8_t> data);
    void Finish(Response& response, std::size_t movedBytes);

    CDeviceModel* m_model;
    InterpreterOptions m_options;
    std::array<std::uint8_t, device::kIdentityReplySize> m_identity;
    std::uint64_t m_commands = 0;
    bool m_dataPhaseSeen = false;
    std::uint64_t m_flakySramReads = 0;
};

} // namespace tavrin::emu
