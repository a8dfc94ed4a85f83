// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator/command_interpreter.h"

#include <algorithm>
#include <cstdio>

namespace tavrin::emu
{
namespace
{

// Twelve version bytes, three single-byte fields and one 16-bit capacity: 12 + 3 + 2. The names
// start at this offset, so another fixed field in BuildIdentityRecord has to raise it.
constexpr std::size_t kIdentityFixedBytes = 17;

// Least significant byte first, the order Command::Value() reads, so 0x12345678 goes out as 78 56
// 34 12.
std::vector<std::uint8_t> Word(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// The digit count is a minimum: a larger value is printed in full rather than cut. The widths used
// here, at most 8 plus the prefix and terminator, fit the buffer.
std::string Hex(std::uint32_t v, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

} // namespace

std::optional<Command> ParsePacket(std::span<const std::uint8_t> message)
{
    // The size has to be tested first: the comparison reads from byte 5 on and would run past the
    // end of a shorter message.
    if (message.size() != device::kPacketSize ||
        !std::equal(device::kPacketSignature.begin(), device::kPacketSignature.end(),
                    message.begin() + 5))
    {
        return std::nullopt;
    }
    return Command{message[0], {message[1], message[2], message[3], message[4]}};
}

std::optional<std::array<std::uint8_t, device::kIdentityReplySize>>
BuildIdentityRecord(const Identity& id, std::string& error)
{
    // One terminator is added for each name. The default names take 11 + 11 + 9 + 3 = 34 bytes,
    // which with the fixed part makes 51 of the 64.
    const std::size_t names =
        id.usbChipName.size() + id.fpgaChipName.size() + id.memoryChipName.size() + 3;
    if (kIdentityFixedBytes + names > device::kIdentityReplySize)
    {
        error = "the three chip names need " + std::to_string(names) +
                " bytes with their terminators; the identity record has room for " +
                std::to_string(device::kIdentityReplySize - kIdentityFixedBytes);
        return std::nullopt;
    }
    // Zeroed at the start, so whatever the names leave free at the end goes out as zero bytes.
    std::array<std::uint8_t, device::kIdentityReplySize> r{};
    for (std::size_t i = 0; i < 4; ++i)
    {
        r[i] = id.usbFirmwareVersion[i];
        r[4 + i] = id.bootLoaderVersion[i];
        r[8 + i] = id.fpgaCoreVersion[i];
    }
    r[12] = id.romModes;
    r[13] = id.sramModes;
    r[14] = id.romCapacityMbit;
    // Low byte first: 256 Kbit is stored as 00 01.
    r[15] = static_cast<std::uint8_t>(id.sramCapacityKbit);
    r[16] = static_cast<std::uint8_t>(id.sramCapacityKbit >> 8);
    std::size_t at = kIdentityFixedBytes;
    for (const std::string* name : {&id.usbChipName, &id.fpgaChipName, &id.memoryChipName})
    {
        for (char c : *name)
        {
            r[at++] = static_cast<std::uint8_t>(c);
        }
        r[at++] = 0;
    }
    return r;
}

std::chrono::microseconds DeviceTiming::Transfer(std::size_t bytes)
{
    // The 64-bit factor keeps the product from overflowing where size_t has 32 bits. An 8-byte
    // packet with a 64-byte reply takes 1000 + 72 = 1072 microseconds.
    return kCommandLatency + std::chrono::microseconds(bytes * 1'000'000ULL / kBulkBytesPerSecond);
}

std::chrono::milliseconds DeviceTiming::Erase(std::uint32_t sectorBytes)
{
    return sectorBytes >= kLargeSectorBytes ? kLargeSectorErase : kSmallSectorErase;
}

std::optional<CCommandInterpreter>
CCommandInterpreter::Create(CDeviceModel& model, InterpreterOptions options, std::string& error)
{
    // The record is built once and reused for each identity query, so names that are too long stop
    // the start instead of failing a later command.
    auto identity = BuildIdentityRecord(options.identity, error);
    if (!identity)
    {
        return std::nullopt;
    }
    return CCommandInterpreter(model, std::move(options), *identity);
}

// Keeps only a pointer to the model, which therefore has to outlive the interpreter.
CCommandInterpreter::CCommandInterpreter(
    CDeviceModel& model, InterpreterOptions options,
    std::array<std::uint8_t, device::kIdentityReplySize> identity)
    : m_model(&model), m_options(std::move(options)), m_identity(identity)
{
}

// A session is in one of two states: waiting for a command packet, or holding a write whose data
// is the next message. The return value carries all effects on the link; sending, waiting and
// detaching are left to the caller.
Response CCommandInterpreter::OnMessage(Session& session, std::span<const std::uint8_t> message,
                                        Clock::time_point now)
{
    m_model->Advance(now);
    if (session.pendingWrite)
    {
        // Copied and cleared before the write is served, so the session expects a packet again
        // even if the data was short or dropped. The message is taken as data without looking at
        // it, even when it has the form of a packet.
        const Command command = *session.pendingWrite;
        session.pendingWrite.reset();
        return FinishWrite(command, message);
    }
    const auto command = ParsePacket(message);
    if (!command)
    {
        // Returns without Finish, so such a message is neither counted as a command nor given any
        // busy time.
        Response ignored;
        ignored.log = "ignored a " + std::to_string(message.size()) +
                      "-byte message that is not a command packet";
        return ignored;
    }
    const bool writes =
        command->opcode == device::kOpWriteFlash || command->opcode == device::kOpWriteSaveRam;
    // A write of zero blocks has no data message. Waiting for one would swallow the host's next
    // packet as data.
    if (writes && command->Count() > 0)
    {
        if (m_options.faults.detachInDataPhase && !m_dataPhaseSeen)
        {
            // The flag belongs to the interpreter, not the session, and is shared with the reads
            // in Execute: the fault fires once in all. The write is not left pending, so the next
            // message is parsed as a packet.
            m_dataPhaseSeen = true;
            Response detach;
            detach.detach = true;
            detach.log = "detach before the data phase (fault)";
            return detach;
        }
        // The write is counted and timed in FinishWrite, once its data has come.
        session.pendingWrite = command;
        return Response{};
    }
    Response r = Execute(*command, now);
    Finish(r, device::kPacketSize);
    return r;
}

// Runs once for each served command, after the reply faults have been applied, so a withheld reply
// costs no transfer time. movedBytes is what the host sent; the reply's size is added here.
void CCommandInterpreter::Finish(Response& r, std::size_t movedBytes)
{
    ++m_commands;
    if (m_options.timing == Timing::Device)
    {
        // Added, not assigned: Execute may already have put the delay of a late reply there.
        r.busyTime += DeviceTiming::Transfer(movedBytes + (r.reply ? r.reply->size() : 0));
    }
    // Once: a device that comes back after the detach serves normally.
    if (m_options.faults.detachAfterCommands && m_commands == *m_options.faults.detachAfterCommands)
    {
        // A reply already in the response stays there, and OnWriteMessage sends it before it
        // detaches.
        r.detach = true;
        r.log += " (detach after " + std::to_string(m_commands) + " commands, fault)";
    }
}

Response CCommandInterpreter::FinishWrite(const Command& c, std::span<const std::uint8_t> data)
{
    const std::size_t expected = c.Count() * device::kBlockSize;
    // Bytes beyond the announced count are ignored, and a short message is written as far as it
    // goes: one block of data for a count of 2 writes that one block.
    const auto used = data.first(std::min(expected, data.size()));
    Response r;
    r.log = (c.opcode == device::kOpWriteFlash ? "write flash " : "write save ram ") +
            Hex(c.Address(), 6) + " n=" + std::to_string(c.Count());
    if (used.size() < expected)
    {
        r.log += " (only " + std::to_string(used.size()) + " data bytes came)";
    }
    if (c.opcode == device::kOpWriteFlash)
    {
        m_model->WriteFlash(c.Address(), used);
    }
    else if (m_options.sramOutside == SramOutside::Fault &&
             !SramRangeInside(c.Address(), used.size()))
    {
        // The range tested is that of the bytes that came, not of the count announced, and the
        // write is dropped as a whole.
        r.log += ": outside the save ram windows, dropped";
    }
    else
    {
        m_model->WriteSram(c.Address(), used);
    }
    // A dropped write is counted and timed too, since its bytes have crossed the link.
    Finish(r, device::kPacketSize + used.size());
    return r;
}

// Builds the response to a packet without a data message. Each case fills in the reply and the log
// line, or leaves the reply unset for silence; the reply faults are applied after the switch, so a
// case must break and not return.
Response CCommandInterpreter::Execute(const Command& c, Clock::time_point now)
{
    Response r;
    const std::size_t dataBytes = c.Count() * device::kBlockSize;
    switch (c.opcode)
    {
    case device::kOpQueryIdentity:
        r.reply.emplace(m_identity.begin(), m_identity.end());
        r.log = "identity";
        break;
    case device::kOpSetRomMode:
    {
        // Has to be read before SetRomMode, or the reply could no longer tell the host the earlier
        // mode.
        const std::uint8_t before = m_model->RomMode();
        if (c.args[1] == device::kRomModeApply)
        {
            m_model->SetRomMode(c.args[0]);
        }
        // Current mode first (what the host reads), then the mode before and the request.
        r.reply = std::vector<std::uint8_t>{m_model->RomMode(), before, c.args[0], c.args[1]};
        r.log = "rom mode " + Hex(c.args[0], 2) +
                (c.args[1] == device::kRomModeApply ? " apply" : " query") + " -> " +
                Hex(m_model->RomMode(), 2);
        break;
    }
    case device::kOpStoreEraseCounter:
        m_model->StoreEraseCounter(c.Value());
        r.reply = Word(c.Value());
        r.log = "store erase counter " + std::to_string(c.Value());
        break;
    case device::kOpFetchEraseCounter:
        r.reply = Word(m_model->EraseCounter());
        r.log = "fetch erase counter -> " + Hex(m_model->EraseCounter(), 8);
        break;
    case device::kOpEnterBootLoader:
        if (c.args[0] != device::kBootLoaderArgument)
        {
            r.log = "boot loader packet without its key byte: ignored";
            break;
        }
        r.detach = true;
        r.log = "boot loader: detaching";
        break;
    case device::kOpGetStatus:
    {
        const bool ready = !m_model->IsBusy(now);
        // The state is in the fifth byte; the four before it are zero.
        r.reply = std::vector<std::uint8_t>{
            0, 0, 0, 0, static_cast<std::uint8_t>(ready ? device::kStatusReady : 0)};
        r.log = ready ? "status: ready" : "status: erasing";
        break;
    }
    case device::kOpEraseSector:
    {
        const std::uint32_t a = c.Address();
        const std::uint32_t size = m_model->SectorSizeAt(a);
        Clock::duration duration = Clock::duration::zero();
        // An explicit erase time wins over the timing, even when it is 0. Without one, device
        // timing goes by sector size and instant timing keeps zero.
        if (m_options.eraseTime)
        {
            duration = *m_options.eraseTime;
        }
        else if (m_options.timing == Timing::Device)
        {
            duration = DeviceTiming::Erase(size);
        }
        const bool started =
            m_model->StartErase(a, now, duration, m_options.faults.eraseNeverCompletes);
        // The acknowledgement is the same whether or not the erase started; only the log line
        // tells the two apart.
        r.reply =
            std::vector<std::uint8_t>{device::kOpEraseSector, c.args[0], c.args[1], c.args[2]};
        r.log = "erase sector " + Hex(a, 6) +
                (started ? " (" + Hex(size, 5) + " bytes)" : ": no sector there or busy");
        break;
    }
    case device::kOpReadFlash:
    case device::kOpReadSaveRam:
    {
        const bool flash = c.opcode == device::kOpReadFlash;
        r.log = (flash ? "read flash " : "read save ram ") + Hex(c.Address(), 6) +
                " n=" + std::to_string(c.Count());
        if (dataBytes == 0)
        {
            break; // no data phase at all
        }
        if (m_options.faults.detachInDataPhase && !m_dataPhaseSeen)
        {
            m_dataPhaseSeen = true;
            r.detach = true;
            r.log += ": detach in the data phase (fault)";
            break;
        }
        std::vector<std::uint8_t> data(dataBytes);
        if (flash)
        {
            m_model->ReadFlash(c.Address(), data);
            const auto flip = m_options.faults.flipReadAddress;
            // The first comparison keeps the unsigned subtraction from wrapping. With a flip
            // address of 0x1005, a read from 0x1000 changes byte 5 of the outgoing copy; the
            // stored flash is not touched.
            if (flip && *flip >= c.Address() && *flip - c.Address() < dataBytes)
            {
                data[*flip - c.Address()] ^= 0x01;
            }
        }
        else if (!m_model->ReadSram(c.Address(), data) &&
                 m_options.sramOutside == SramOutside::Fault)
        {
            r.log += ": outside the save ram windows, no reply";
            break;
        }
        else if (const auto flaky = m_options.faults.flakySramReadAddress;
                 !flash && flaky && *flaky >= c.Address() && *flaky - c.Address() < dataBytes &&
                 m_flakySramReads++ % 2 == 0)
        {
            // The counter is the last part of the condition, so only reads that cover the address
            // advance it: the first and third such read are changed, the second is not.
            data[*flaky - c.Address()] ^= 0x01;
            r.log += " (a byte flipped, fault)";
        }
        r.reply = std::move(data);
        break;
    }
    case device::kOpGetChipId:
    {
        const std::uint16_t id = m_model->GetChipId(c.args[0]);
        // Low byte first: 0x205F is sent as 5F 20.
        r.reply = std::vector<std::uint8_t>{static_cast<std::uint8_t>(id),
                                            static_cast<std::uint8_t>(id >> 8)};
        r.log = "chip id select " + Hex(c.args[0], 2) + " -> " + Hex(id, 4);
        break;
    }
    default:
        r.log = "unknown opcode " + Hex(c.opcode, 2) + ": no reply";
        break;
    }

    const Faults& f = m_options.faults;
    // An unset optional compares unequal to any opcode, so no separate test is needed. When one
    // opcode has both faults, withholding wins over shortening.
    if (r.reply && f.noReplyOpcode == c.opcode)
    {
        r.reply.reset();
        r.log += " (reply withheld, fault)";
    }
    else if (r.reply && !r.reply->empty() && f.shortReplyOpcode == c.opcode)
    {
        r.reply->pop_back();
        r.log += " (reply cut short, fault)";
    }
    // Applies in instant timing too, but not to a reply withheld above.
    if (r.reply && f.lateReply && f.lateReply->opcode == c.opcode)
    {
        r.busyTime += f.lateReply->delay;
        r.log += " (reply " + std::to_string(f.lateReply->delay.count()) + " ms late, fault)";
    }
    return r;
}

} // namespace tavrin::emu
