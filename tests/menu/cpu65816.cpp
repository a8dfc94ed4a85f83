// SPDX-License-Identifier: GPL-3.0-or-later
#include "cpu65816.h"

namespace tavrin::snes_test
{

namespace
{

// Each vector address holds the low byte of a handler address in bank 0, with the high byte right
// after it. Interrupt picks the native or the emulation entry by r.e.
constexpr std::uint16_t kNativeCop = 0xFFE4;
constexpr std::uint16_t kNativeBrk = 0xFFE6;
constexpr std::uint16_t kNativeNmi = 0xFFEA;
constexpr std::uint16_t kEmulationCop = 0xFFF4;
constexpr std::uint16_t kEmulationNmi = 0xFFFA;
constexpr std::uint16_t kResetVector = 0xFFFC;
constexpr std::uint16_t kEmulationBrk = 0xFFFE;

// Shift kinds, as the opcode groups order them.
constexpr std::uint8_t kAsl = 0;
// The four values equal the top three opcode bits of the memory shifts, so Step passes op >> 5
// straight in: 0x46 >> 5 is 2, kLsr. Renumbering them breaks those cases.
constexpr std::uint8_t kRol = 1;
constexpr std::uint8_t kLsr = 2;
constexpr std::uint8_t kRor = 3;

} // namespace

// Clears the registers before loading the program counter from the reset vector, and ends both the
// waiting and the stopped state. Nmi ends the waiting state alone, so after STP a Reset is needed
// before Step runs again.
void Cpu::Reset()
{
    r = Registers{};
    r.pc = static_cast<std::uint16_t>(Read8(kResetVector) | Read8(kResetVector + 1) << 8);
    m_waiting = false;
    m_stopped = false;
}

// flag is a bit mask, not a bit number. Callers may pass a masked value as on, since any nonzero
// result converts to true.
void Cpu::SetFlag(std::uint8_t flag, bool on)
{
    r.p = on ? (r.p | flag) : (r.p & ~flag);
}

// With eightBit set the high byte is ignored, so callers can pass the whole accumulator: 0x1200
// counts as zero in 8-bit mode but not in 16-bit mode.
void Cpu::SetNz(std::uint16_t value, bool eightBit)
{
    if (eightBit)
    {
        SetFlag(kZero, (value & 0xFF) == 0);
        SetFlag(kNegative, value & 0x80);
    }
    else
    {
        SetFlag(kZero, value == 0);
        SetFlag(kNegative, value & 0x8000);
    }
}

// Emulation mode pins M and X to 8 bits and the stack to page 1; 8-bit index registers lose
// their high bytes.
void Cpu::FixWidths()
{
    // Must run after each change to r.p or r.e that can alter the widths. The emulation part comes
    // first because it sets the 8-bit index flag that the second test then acts on.
    if (r.e)
    {
        r.p |= kMemory8 | kIndex8;
        r.s = 0x0100 | (r.s & 0xFF);
    }
    if (r.p & kIndex8)
    {
        r.x &= 0xFF;
        r.y &= 0xFF;
    }
}

// Gives the address of the following byte. With bank0 set the carry stays inside the bank, so
// 0x00FFFF is followed by 0x000000; otherwise it runs on, so 0x7EFFFF is followed by 0x7F0000.
std::uint32_t Cpu::Next(const Ea& ea) const
{
    if (ea.bank0)
        return (ea.address & 0xFF0000) | ((ea.address + 1) & 0xFFFF);
    return (ea.address + 1) & 0xFFFFFF;
}

// The low byte is read in a statement of its own, which fixes the order of the two bus reads;
// within one expression C++ would leave it open.
std::uint16_t Cpu::Read16(const Ea& ea)
{
    const std::uint8_t low = Read8(ea.address);
    return static_cast<std::uint16_t>(low | Read8(Next(ea)) << 8);
}

std::uint16_t Cpu::ReadWidth(const Ea& ea, bool eightBit)
{
    return eightBit ? Read8(ea.address) : Read16(ea);
}

// An 8-bit write touches one byte and drops the high half of value, so callers can pass a full
// register without masking it.
void Cpu::WriteWidth(const Ea& ea, std::uint16_t value, bool eightBit)
{
    Write8(ea.address, static_cast<std::uint8_t>(value));
    if (!eightBit)
        Write8(Next(ea), static_cast<std::uint8_t>(value >> 8));
}

// Advances r.pc alone and leaves r.pbr as it is, so code that runs past the end of a bank goes on
// at that bank's start.
std::uint8_t Cpu::Fetch8()
{
    const std::uint8_t value = Read8(Pc());
    ++r.pc;
    return value;
}

// The first Fetch8 has to finish before the second, since each moves r.pc; joining them in one
// expression could swap the bytes.
std::uint16_t Cpu::Fetch16()
{
    const std::uint8_t low = Fetch8();
    return static_cast<std::uint16_t>(low | Fetch8() << 8);
}

std::uint32_t Cpu::Fetch24()
{
    const std::uint16_t low = Fetch16();
    return low | static_cast<std::uint32_t>(Fetch8()) << 16;
}

// Writes first and then moves down, so r.s points at the next free byte. In emulation mode the
// pointer wraps inside page 1: after a push at 0x0100 it becomes 0x01FF.
void Cpu::Push8(std::uint8_t value)
{
    Write8(r.s, value);
    r.s = r.e ? static_cast<std::uint16_t>(0x0100 | ((r.s - 1) & 0xFF))
              : static_cast<std::uint16_t>(r.s - 1);
}

// The high byte goes first so that the word lies in memory low byte first. With S at 0x01FF,
// pushing 0x1234 puts 0x12 at 0x01FF and 0x34 at 0x01FE, and Pull16 takes them back in reverse.
void Cpu::Push16(std::uint16_t value)
{
    Push8(static_cast<std::uint8_t>(value >> 8));
    Push8(static_cast<std::uint8_t>(value));
}

// Mirrors Push8: the pointer moves up before the read, because it rests one below the last byte
// pushed.
std::uint8_t Cpu::Pull8()
{
    r.s = r.e ? static_cast<std::uint16_t>(0x0100 | ((r.s + 1) & 0xFF))
              : static_cast<std::uint16_t>(r.s + 1);
    return Read8(r.s);
}

std::uint16_t Cpu::Pull16()
{
    const std::uint8_t low = Pull8();
    return static_cast<std::uint16_t>(low | Pull8() << 8);
}

// The sum is cut to 16 bits, which keeps direct page operands in bank 0: D of 0xFF80 with offset
// 0xF0 gives 0x0070. It consumes the operand byte, so it may be called once per instruction.
Cpu::Ea Cpu::Dp(std::uint16_t index)
{
    const std::uint8_t offset = Fetch8();
    return {static_cast<std::uint16_t>(r.d + offset + index), true};
}

// The pointer is read from bank 0, but the data it points to lies in the data bank, and a 16-bit
// access there may cross into the next bank.
Cpu::Ea Cpu::DpIndirect()
{
    const std::uint16_t pointer = Read16(Dp());
    return {static_cast<std::uint32_t>(r.dbr) << 16 | pointer, false};
}

// X is added before the pointer is read, so it selects an entry in a table of pointers;
// DpIndirectIndexed adds Y afterwards and so walks through the data behind one pointer.
Cpu::Ea Cpu::DpIndexedIndirect()
{
    const std::uint16_t pointer = Read16(Dp(r.x));
    return {static_cast<std::uint32_t>(r.dbr) << 16 | pointer, false};
}

Cpu::Ea Cpu::DpIndirectIndexed()
{
    const std::uint16_t pointer = Read16(Dp());
    return {((static_cast<std::uint32_t>(r.dbr) << 16 | pointer) + r.y) & 0xFFFFFF, false};
}

// The pointer is three bytes long, so its bank comes from memory and not from r.dbr. Two steps of
// Next reach the third byte with the bank 0 wrap kept at both: a pointer at 0x0010 takes its bank
// from 0x0012.
Cpu::Ea Cpu::DpIndirectLong(std::uint16_t index)
{
    const Ea at = Dp();
    const std::uint16_t low = Read16(at);
    const std::uint8_t bank = Read8(Next({Next(at), true}));
    return {((static_cast<std::uint32_t>(bank) << 16 | low) + index) & 0xFFFFFF, false};
}

// The index is added to the full 24-bit address, so it can carry into the next bank: data bank
// 0x7E, address 0xFFF0 and index 0x20 give 0x7F0010.
Cpu::Ea Cpu::Absolute(std::uint16_t index)
{
    const std::uint16_t address = Fetch16();
    return {((static_cast<std::uint32_t>(r.dbr) << 16 | address) + index) & 0xFFFFFF, false};
}

Cpu::Ea Cpu::Long(std::uint16_t index)
{
    return {(Fetch24() + index) & 0xFFFFFF, false};
}

// As r.s points at the free byte below the stack's contents, offset 1 names the byte pushed last.
Cpu::Ea Cpu::StackRelative()
{
    const std::uint8_t offset = Fetch8();
    return {static_cast<std::uint16_t>(r.s + offset), true};
}

Cpu::Ea Cpu::StackRelativeIndirectIndexed()
{
    const std::uint16_t pointer = Read16(StackRelative());
    return {((static_cast<std::uint32_t>(r.dbr) << 16 | pointer) + r.y) & 0xFFFFFF, false};
}

// The operand of the eight accumulator groups (ORA, AND, EOR, ADC, STA, LDA, CMP, SBC), whose
// addressing mode sits in the low five bits of the opcode.
Cpu::Ea Cpu::AluOperand(std::uint8_t opcode, bool& immediate)
{
    immediate = false;
    switch (opcode & 0x1F)
    {
    case 0x01:
        return DpIndexedIndirect();
    case 0x03:
        return StackRelative();
    case 0x05:
        return Dp();
    case 0x07:
        return DpIndirectLong(0);
    case 0x09:
    {
        immediate = true;
        // The operand is part of the instruction itself. Its address is taken before r.pc moves
        // past it, and the distance depends on the accumulator width; a wrong width would make the
        // next fetch land inside the operand.
        const Ea ea{Pc(), false};
        r.pc = static_cast<std::uint16_t>(r.pc + (M8() ? 1 : 2));
        return ea;
    }
    case 0x0D:
        return Absolute();
    case 0x0F:
        return Long();
    case 0x11:
        return DpIndirectIndexed();
    case 0x12:
        return DpIndirect();
    case 0x13:
        return StackRelativeIndirectIndexed();
    case 0x15:
        return Dp(r.x);
    case 0x17:
        return DpIndirectLong(r.y);
    case 0x19:
        return Absolute(r.y);
    case 0x1D:
        return Absolute(r.x);
    default: // 0x1F
        return Long(r.x);
    }
}

// Returns false in decimal mode before any register or flag changes, which Alu reports as
// Unsupported. Subtraction comes through here too, with its operand already inverted.
bool Cpu::AddWithCarry(std::uint16_t operand)
{
    if (r.p & kDecimal)
        return false;
    const unsigned carry = (r.p & kCarry) ? 1 : 0;
    if (M8())
    {
        const unsigned a = r.a & 0xFF;
        const unsigned v = operand & 0xFF;
        const unsigned sum = a + v + carry;
        // Signed overflow means that both inputs share a sign and the sum has the other: 0x50 +
        // 0x50 gives 0xA0, which sets overflow and leaves carry clear.
        SetFlag(kOverflow, ~(a ^ v) & (a ^ sum) & 0x80);
        SetFlag(kCarry, sum > 0xFF);
        // The high byte of the accumulator survives 8-bit arithmetic; XBA can bring it back later.
        r.a = static_cast<std::uint16_t>((r.a & 0xFF00) | (sum & 0xFF));
        SetNz(r.a, true);
    }
    else
    {
        const unsigned a = r.a;
        const unsigned v = operand;
        const unsigned sum = a + v + carry;
        SetFlag(kOverflow, ~(a ^ v) & (a ^ sum) & 0x8000);
        SetFlag(kCarry, sum > 0xFFFF);
        r.a = static_cast<std::uint16_t>(sum);
        SetNz(r.a, false);
    }
    return true;
}

// Carry set means reg is not below operand, both taken as unsigned. In 8 bits, 0x10 against 0x20
// clears carry, and the difference 0xF0 sets negative. Overflow and the register itself stay
// unchanged.
void Cpu::Compare(std::uint16_t reg, std::uint16_t operand, bool eightBit)
{
    const std::uint16_t mask = eightBit ? 0xFF : 0xFFFF;
    reg &= mask;
    operand &= mask;
    SetFlag(kCarry, reg >= operand);
    SetNz(static_cast<std::uint16_t>(reg - operand), eightBit);
}

void Cpu::Bit(std::uint16_t operand, bool immediate)
{
    const bool eightBit = M8();
    const std::uint16_t mask = eightBit ? 0xFF : 0xFFFF;
    SetFlag(kZero, (r.a & operand & mask) == 0);
    // Negative and overflow are copied from the top two bits of the operand, not from the result
    // of the AND. The immediate form changes the zero flag alone.
    if (!immediate)
    {
        SetFlag(kNegative, operand & (eightBit ? 0x80 : 0x8000));
        SetFlag(kOverflow, operand & (eightBit ? 0x40 : 0x4000));
    }
}

std::uint16_t Cpu::Shift(std::uint8_t kind, std::uint16_t value, bool eightBit)
{
    const unsigned top = eightBit ? 0x80 : 0x8000;
    const unsigned mask = eightBit ? 0xFF : 0xFFFF;
    // The old carry is saved here because the cases below overwrite the flag with the bit shifted
    // out before the rotates use it. An 8-bit ROL of 0x81 with carry set gives 0x03 and sets carry
    // again.
    const unsigned carryIn = (r.p & kCarry) ? 1 : 0;
    unsigned result = value & mask;
    switch (kind)
    {
    case kAsl:
        SetFlag(kCarry, result & top);
        result = (result << 1) & mask;
        break;
    case kRol:
        SetFlag(kCarry, result & top);
        result = ((result << 1) | carryIn) & mask;
        break;
    case kLsr:
        SetFlag(kCarry, result & 1);
        result >>= 1;
        break;
    default: // kRor
        SetFlag(kCarry, result & 1);
        result = (result >> 1) | (carryIn ? top : 0);
        break;
    }
    SetNz(static_cast<std::uint16_t>(result), eightBit);
    return static_cast<std::uint16_t>(result);
}

// Reads, changes and writes back through one already computed address, since computing it again
// would consume more operand bytes. The width follows the accumulator, also for increments and
// shifts of memory.
template <typename F> void Cpu::Modify(const Ea& ea, F op)
{
    const bool eightBit = M8();
    WriteWidth(ea, op(ReadWidth(ea, eightBit), eightBit), eightBit);
}

void Cpu::Branch(bool taken)
{
    // The offset is fetched even when the branch is not taken, so that r.pc passes it. It counts
    // from the next instruction: 0xFE is -2 and leads back to the branch itself.
    const auto offset = static_cast<std::int8_t>(Fetch8());
    if (taken)
        r.pc = static_cast<std::uint16_t>(r.pc + offset);
}

// Saves the return state and enters the handler in bank 0. The push order must match the pulls of
// RTI in Step: emulation mode leaves out the program bank, and RTI skips it there too.
void Cpu::Interrupt(std::uint16_t nativeVector, std::uint16_t emulationVector, bool software)
{
    if (r.e)
    {
        Push16(r.pc);
        // The pushed break bit tells BRK from a hardware interrupt.
        Push8(software ? (r.p | kIndex8) : (r.p & ~kIndex8));
    }
    else
    {
        Push8(r.pbr);
        Push16(r.pc);
        Push8(r.p);
    }
    // Done after the status has been pushed, so that RTI restores the earlier interrupt and
    // decimal flags.
    r.p = (r.p | kIrqDisable) & ~kDecimal;
    r.pbr = 0;
    const std::uint16_t vector = r.e ? emulationVector : nativeVector;
    r.pc = static_cast<std::uint16_t>(Read8(vector) | Read8(vector + 1) << 8);
}

void Cpu::Nmi()
{
    // r.pc already points past the WAI, so the handler's RTI resumes at the instruction after it.
    m_waiting = false;
    Interrupt(kNativeNmi, kEmulationNmi, false);
}

// MVN (+1) and MVP (-1): the whole block in one step; C counts the bytes less one.
void Cpu::BlockMove(int step)
{
    // The destination bank comes first in the instruction, and it stays in the data bank register
    // after the move.
    const std::uint8_t destination = Fetch8();
    const std::uint8_t source = Fetch8();
    r.dbr = destination;
    const std::uint16_t indexMask = X8() ? 0xFF : 0xFFFF;
    // The test comes after the copy, so C of 0x0002 moves three bytes and C of 0 moves one. The
    // count uses all 16 bits whatever M is and ends at 0xFFFF; X and Y wrap within their banks.
    do
    {
        const std::uint8_t value = Read8(static_cast<std::uint32_t>(source) << 16 | r.x);
        Write8(static_cast<std::uint32_t>(destination) << 16 | r.y, value);
        r.x = static_cast<std::uint16_t>((r.x + step) & indexMask);
        r.y = static_cast<std::uint16_t>((r.y + step) & indexMask);
        --r.a;
    } while (r.a != 0xFFFF);
}

StepResult Cpu::Alu(std::uint8_t opcode)
{
    bool immediate = false;
    // Working out the operand moves r.pc past it, so this happens exactly once, before the
    // operation is chosen.
    const Ea ea = AluOperand(opcode, immediate);
    const bool eightBit = M8();
    const unsigned group = opcode >> 5;
    // Stores leave before the read below: reading the target first would add a bus access that may
    // have side effects. They change no flags.
    if (group == 4) // STA
    {
        WriteWidth(ea, r.a, eightBit);
        return StepResult::Ran;
    }
    const std::uint16_t value = ReadWidth(ea, eightBit);
    const auto setA = [&](std::uint16_t result)
    {
        // An 8-bit result replaces the low byte alone; the hidden high byte is kept.
        r.a = eightBit ? static_cast<std::uint16_t>((r.a & 0xFF00) | (result & 0xFF)) : result;
        SetNz(r.a, eightBit);
    };
    switch (group)
    {
    case 0: // ORA
        setA(r.a | value);
        break;
    case 1: // AND
        setA(r.a & value);
        break;
    case 2: // EOR
        setA(r.a ^ value);
        break;
    case 3: // ADC
        if (!AddWithCarry(value))
            return StepResult::Unsupported;
        break;
    case 5: // LDA
        setA(value);
        break;
    case 6: // CMP
        Compare(r.a, value, eightBit);
        break;
    default: // SBC: adding the complement
        // A - v equals A + ~v + 1, with carry set standing for no borrow. For 0x50 - 0x10 with
        // carry set, 0x50 + 0xEF + 1 is 0x140: the result is 0x40 and carry stays set.
        if (!AddWithCarry(static_cast<std::uint16_t>(~value & (eightBit ? 0xFF : 0xFFFF))))
            return StepResult::Unsupported;
        break;
    }
    return StepResult::Ran;
}

// Runs one instruction. The accumulator groups go to Alu and the rest to the switch, whose cases
// fetch their own operands; a case that fetched too few or too many bytes would put later steps
// out of line.
StepResult Cpu::Step()
{
    if (m_stopped)
        return StepResult::Stopped;
    if (m_waiting)
        return StepResult::Waiting;

    const std::uint8_t op = Fetch8();
    m_lastOpcode = op;
    const unsigned mode = op & 0x1F;
    // 0x89 lies in the immediate column of the STA group, where a store would make no sense; it is
    // BIT immediate and is handled in the switch.
    if (op != 0x89 &&
        (mode == 0x01 || mode == 0x03 || mode == 0x05 || mode == 0x07 || mode == 0x09 ||
         mode == 0x0D || mode == 0x0F || mode == 0x11 || mode == 0x12 || mode == 0x13 ||
         mode == 0x15 || mode == 0x17 || mode == 0x19 || mode == 0x1D || mode == 0x1F))
        return Alu(op);

    // Widths are taken once, before the instruction runs, so REP, SEP, PLP and XCE affect the
    // lambdas from the next step on.
    const bool m8 = M8();
    const bool x8 = X8();
    const std::uint16_t xMask = x8 ? 0xFF : 0xFFFF;
    const auto shiftA = [&](std::uint8_t kind)
    {
        const std::uint16_t result = Shift(kind, r.a, m8);
        r.a = m8 ? static_cast<std::uint16_t>((r.a & 0xFF00) | result) : result;
    };
    const auto shiftMem = [&](std::uint8_t kind, const Ea& ea)
    { Modify(ea, [&](std::uint16_t v, bool eightBit) { return Shift(kind, v, eightBit); }); };
    const auto step = [&](const Ea& ea, int delta)
    {
        Modify(ea,
               [&](std::uint16_t v, bool eightBit)
               {
                   // Wraps at the current width, so an 8-bit 0xFF plus 1 becomes 0 and sets zero.
                   // Carry and overflow are left alone, unlike in an addition.
                   const auto result =
                       static_cast<std::uint16_t>((v + delta) & (eightBit ? 0xFF : 0xFFFF));
                   SetNz(result, eightBit);
                   return result;
               });
    };
    const auto stepA = [&](int delta)
    {
        const auto result = static_cast<std::uint16_t>(r.a + delta);
        r.a = m8 ? static_cast<std::uint16_t>((r.a & 0xFF00) | (result & 0xFF)) : result;
        SetNz(r.a, m8);
    };
    const auto stepIndex = [&](std::uint16_t& reg, int delta)
    {
        reg = static_cast<std::uint16_t>((reg + delta) & xMask);
        SetNz(reg, x8);
    };
    const auto testBits = [&](const Ea& ea, bool set)
    {
        Modify(ea,
               [&](std::uint16_t v, bool eightBit)
               {
                   // Zero reports the bits as they were before the change, tested against the
                   // accumulator. The new value then has those bits set or cleared.
                   SetFlag(kZero, (v & r.a & (eightBit ? 0xFF : 0xFFFF)) == 0);
                   return static_cast<std::uint16_t>(set ? (v | r.a) : (v & ~r.a));
               });
    };
    const auto loadIndex = [&](std::uint16_t& reg, const Ea& ea)
    {
        // An 8-bit read is zero-extended, which keeps the high byte of an 8-bit index register at
        // zero as FixWidths requires.
        reg = ReadWidth(ea, x8);
        SetNz(reg, x8);
    };
    const auto immediateIndex = [&]() -> Ea
    {
        const Ea ea{Pc(), false};
        r.pc = static_cast<std::uint16_t>(r.pc + (x8 ? 1 : 2));
        return ea;
    };
    const auto immediateM = [&]() -> Ea
    {
        const Ea ea{Pc(), false};
        r.pc = static_cast<std::uint16_t>(r.pc + (m8 ? 1 : 2));
        return ea;
    };
    // The width of the target decides how much is copied, not that of the source; transferToA
    // follows the same rule with M.
    const auto transferToIndex = [&](std::uint16_t& reg, std::uint16_t value)
    {
        reg = static_cast<std::uint16_t>(value & xMask);
        SetNz(reg, x8);
    };
    const auto transferToA = [&](std::uint16_t value)
    {
        r.a = m8 ? static_cast<std::uint16_t>((r.a & 0xFF00) | (value & 0xFF)) : value;
        SetNz(r.a, m8);
    };
    // Changes no flags, unlike the other transfers, and keeps the stack in page 1 in emulation
    // mode.
    const auto setStack = [&](std::uint16_t value)
    { r.s = r.e ? static_cast<std::uint16_t>(0x0100 | (value & 0xFF)) : value; };

    switch (op)
    {
    // Interrupts and returns
    case 0x00:
        // Skipping this byte first makes the pushed return address point two bytes past the start
        // of the BRK.
        Fetch8(); // signature byte
        Interrupt(kNativeBrk, kEmulationBrk, true);
        break;
    case 0x02:
        Fetch8();
        Interrupt(kNativeCop, kEmulationCop, true);
        break;
    case 0x40:
        // Pulls in the reverse order of Interrupt. The restored status may change the register
        // widths, hence the call to FixWidths.
        r.p = Pull8();
        r.pc = Pull16();
        if (!r.e)
            r.pbr = Pull8();
        FixWidths();
        break;
    case 0x60:
        // JSR pushes the address of its own last byte, so one is added here: a JSR at 0x8000
        // pushes 0x8002 and execution resumes at 0x8003.
        r.pc = static_cast<std::uint16_t>(Pull16() + 1);
        break;
    case 0x6B:
        r.pc = static_cast<std::uint16_t>(Pull16() + 1);
        r.pbr = Pull8();
        break;

    // Jumps and calls
    case 0x20:
    {
        const std::uint16_t target = Fetch16();
        Push16(static_cast<std::uint16_t>(r.pc - 1));
        r.pc = target;
        break;
    }
    case 0xFC:
    {
        const std::uint16_t base = Fetch16();
        Push16(static_cast<std::uint16_t>(r.pc - 1));
        // The jump table lies in the program bank, not the data bank, and adding X wraps inside
        // that bank.
        r.pc = Read16(
            {static_cast<std::uint32_t>(r.pbr) << 16 | static_cast<std::uint16_t>(base + r.x),
             true});
        break;
    }
    case 0x22:
    {
        const std::uint32_t target = Fetch24();
        // The caller's bank has to be pushed before r.pbr is overwritten, and below the address,
        // since RTL pulls the address first.
        Push8(r.pbr);
        Push16(static_cast<std::uint16_t>(r.pc - 1));
        r.pbr = static_cast<std::uint8_t>(target >> 16);
        r.pc = static_cast<std::uint16_t>(target);
        break;
    }
    case 0x4C:
        r.pc = Fetch16();
        break;
    case 0x5C:
    {
        const std::uint32_t target = Fetch24();
        r.pbr = static_cast<std::uint8_t>(target >> 16);
        r.pc = static_cast<std::uint16_t>(target);
        break;
    }
    case 0x6C:
        // The pointer is read from bank 0, while the jump itself stays in the current program
        // bank.
        r.pc = Read16({Fetch16(), true});
        break;
    case 0x7C:
    {
        const std::uint16_t base = Fetch16();
        r.pc = Read16(
            {static_cast<std::uint32_t>(r.pbr) << 16 | static_cast<std::uint16_t>(base + r.x),
             true});
        break;
    }
    case 0xDC:
    {
        const std::uint16_t pointer = Fetch16();
        const std::uint16_t low = Read16({pointer, true});
        // The third pointer byte gives the new program bank; the cast makes its address wrap
        // within bank 0.
        r.pbr = Read8(static_cast<std::uint16_t>(pointer + 2));
        r.pc = low;
        break;
    }

    // Branches
    case 0x10:
        Branch(!(r.p & kNegative));
        break;
    case 0x30:
        Branch(r.p & kNegative);
        break;
    case 0x50:
        Branch(!(r.p & kOverflow));
        break;
    case 0x70:
        Branch(r.p & kOverflow);
        break;
    case 0x90:
        Branch(!(r.p & kCarry));
        break;
    case 0xB0:
        Branch(r.p & kCarry);
        break;
    case 0xD0:
        Branch(!(r.p & kZero));
        break;
    case 0xF0:
        Branch(r.p & kZero);
        break;
    case 0x80:
        Branch(true);
        break;
    case 0x82:
    {
        // A 16-bit signed distance reaches anywhere in the program bank, and the cast below keeps
        // the target inside it.
        const auto offset = static_cast<std::int16_t>(Fetch16());
        r.pc = static_cast<std::uint16_t>(r.pc + offset);
        break;
    }

    // Shifts and rotates
    case 0x0A:
        shiftA(kAsl);
        break;
    case 0x2A:
        shiftA(kRol);
        break;
    case 0x4A:
        shiftA(kLsr);
        break;
    case 0x6A:
        shiftA(kRor);
        break;
    case 0x06:
    case 0x26:
    case 0x46:
    case 0x66:
        shiftMem(static_cast<std::uint8_t>(op >> 5), Dp());
        break;
    case 0x16:
    case 0x36:
    case 0x56:
    case 0x76:
        shiftMem(static_cast<std::uint8_t>(op >> 5), Dp(r.x));
        break;
    case 0x0E:
    case 0x2E:
    case 0x4E:
    case 0x6E:
        shiftMem(static_cast<std::uint8_t>(op >> 5), Absolute());
        break;
    case 0x1E:
    case 0x3E:
    case 0x5E:
    case 0x7E:
        shiftMem(static_cast<std::uint8_t>(op >> 5), Absolute(r.x));
        break;

    // Increments and decrements
    case 0x1A:
        stepA(1);
        break;
    case 0x3A:
        stepA(-1);
        break;
    case 0xE6:
        step(Dp(), 1);
        break;
    case 0xF6:
        step(Dp(r.x), 1);
        break;
    case 0xEE:
        step(Absolute(), 1);
        break;
    case 0xFE:
        step(Absolute(r.x), 1);
        break;
    case 0xC6:
        step(Dp(), -1);
        break;
    case 0xD6:
        step(Dp(r.x), -1);
        break;
    case 0xCE:
        step(Absolute(), -1);
        break;
    case 0xDE:
        step(Absolute(r.x), -1);
        break;
    case 0xE8:
        stepIndex(r.x, 1);
        break;
    case 0xC8:
        stepIndex(r.y, 1);
        break;
    case 0xCA:
        stepIndex(r.x, -1);
        break;
    case 0x88:
        stepIndex(r.y, -1);
        break;

    // Bit tests
    case 0x04:
        testBits(Dp(), true);
        break;
    case 0x0C:
        testBits(Absolute(), true);
        break;
    case 0x14:
        testBits(Dp(), false);
        break;
    case 0x1C:
        testBits(Absolute(), false);
        break;
    case 0x24:
        Bit(ReadWidth(Dp(), m8), false);
        break;
    case 0x2C:
        Bit(ReadWidth(Absolute(), m8), false);
        break;
    case 0x34:
        Bit(ReadWidth(Dp(r.x), m8), false);
        break;
    case 0x3C:
        Bit(ReadWidth(Absolute(r.x), m8), false);
        break;
    case 0x89:
        // ReadWidth uses the same width that immediateM used to move r.pc, so the bytes read match
        // the bytes skipped.
        Bit(ReadWidth(immediateM(), m8), true);
        break;

    // Index register loads, stores and compares
    case 0xA0:
        loadIndex(r.y, immediateIndex());
        break;
    case 0xA4:
        loadIndex(r.y, Dp());
        break;
    case 0xB4:
        loadIndex(r.y, Dp(r.x));
        break;
    case 0xAC:
        loadIndex(r.y, Absolute());
        break;
    case 0xBC:
        loadIndex(r.y, Absolute(r.x));
        break;
    case 0xA2:
        loadIndex(r.x, immediateIndex());
        break;
    case 0xA6:
        loadIndex(r.x, Dp());
        break;
    case 0xB6:
        // LDX is indexed by Y, as is STX below, because X is the register being loaded or stored.
        loadIndex(r.x, Dp(r.y));
        break;
    case 0xAE:
        loadIndex(r.x, Absolute());
        break;
    case 0xBE:
        loadIndex(r.x, Absolute(r.y));
        break;
    case 0x84:
        WriteWidth(Dp(), r.y, x8);
        break;
    case 0x94:
        WriteWidth(Dp(r.x), r.y, x8);
        break;
    case 0x8C:
        WriteWidth(Absolute(), r.y, x8);
        break;
    case 0x86:
        WriteWidth(Dp(), r.x, x8);
        break;
    case 0x96:
        WriteWidth(Dp(r.y), r.x, x8);
        break;
    case 0x8E:
        WriteWidth(Absolute(), r.x, x8);
        break;
    case 0x64:
        // Storing zero follows the accumulator width, although the neighbouring index stores use
        // x8.
        WriteWidth(Dp(), 0, m8);
        break;
    case 0x74:
        WriteWidth(Dp(r.x), 0, m8);
        break;
    case 0x9C:
        WriteWidth(Absolute(), 0, m8);
        break;
    case 0x9E:
        WriteWidth(Absolute(r.x), 0, m8);
        break;
    case 0xC0:
        Compare(r.y, ReadWidth(immediateIndex(), x8), x8);
        break;
    case 0xC4:
        Compare(r.y, ReadWidth(Dp(), x8), x8);
        break;
    case 0xCC:
        Compare(r.y, ReadWidth(Absolute(), x8), x8);
        break;
    case 0xE0:
        Compare(r.x, ReadWidth(immediateIndex(), x8), x8);
        break;
    case 0xE4:
        Compare(r.x, ReadWidth(Dp(), x8), x8);
        break;
    case 0xEC:
        Compare(r.x, ReadWidth(Absolute(), x8), x8);
        break;

    // Stack
    case 0x08:
        Push8(r.p);
        break;
    case 0x28:
        r.p = Pull8();
        FixWidths();
        break;
    case 0x48:
        if (m8)
            Push8(static_cast<std::uint8_t>(r.a));
        else
            Push16(r.a);
        break;
    case 0x68:
        transferToA(m8 ? Pull8() : Pull16());
        break;
    case 0xDA:
        if (x8)
            Push8(static_cast<std::uint8_t>(r.x));
        else
            Push16(r.x);
        break;
    case 0xFA:
        transferToIndex(r.x, x8 ? Pull8() : Pull16());
        break;
    case 0x5A:
        if (x8)
            Push8(static_cast<std::uint8_t>(r.y));
        else
            Push16(r.y);
        break;
    case 0x7A:
        transferToIndex(r.y, x8 ? Pull8() : Pull16());
        break;
    case 0x8B:
        Push8(r.dbr);
        break;
    case 0xAB:
        // The data bank is a single byte, so the pull and its flags are 8-bit whatever M and X
        // say.
        r.dbr = Pull8();
        SetNz(r.dbr, true);
        break;
    case 0x0B:
        Push16(r.d);
        break;
    case 0x2B:
        r.d = Pull16();
        SetNz(r.d, false);
        break;
    case 0x4B:
        Push8(r.pbr);
        break;
    case 0xF4:
        // Pushes the operand itself without reading memory at that address; the next case pushes
        // the word found in the direct page.
        Push16(Fetch16());
        break;
    case 0xD4:
        Push16(Read16(Dp()));
        break;
    case 0x62:
    {
        // The offset is fetched first because the sum counts from the next instruction. Unsigned
        // wrapping handles negative distances: 0xFFFD acts as -3.
        const std::uint16_t offset = Fetch16();
        Push16(static_cast<std::uint16_t>(r.pc + offset));
        break;
    }

    // Transfers
    case 0xAA:
        transferToIndex(r.x, r.a); // all 16 bits of C when X is 16-bit, whatever M is
        break;
    case 0xA8:
        transferToIndex(r.y, r.a);
        break;
    case 0x8A:
        transferToA(r.x);
        break;
    case 0x98:
        transferToA(r.y);
        break;
    case 0x9B:
        transferToIndex(r.y, r.x);
        break;
    case 0xBB:
        transferToIndex(r.x, r.y);
        break;
    case 0xBA:
        transferToIndex(r.x, r.s);
        break;
    case 0x9A:
        // With 8-bit index registers in native mode the high byte of X is zero, so this moves the
        // stack into page 0.
        setStack(r.x);
        break;
    case 0x1B:
        setStack(r.a);
        break;
    case 0x3B:
        // Transfers between the accumulator and S or D are 16 bits wide whatever M is, and so are
        // their flags.
        r.a = r.s;
        SetNz(r.a, false);
        break;
    case 0x5B:
        r.d = r.a;
        SetNz(r.d, false);
        break;
    case 0x7B:
        r.a = r.d;
        SetNz(r.a, false);
        break;
    case 0xEB:
        r.a = static_cast<std::uint16_t>(r.a << 8 | r.a >> 8);
        // The flags describe the new low byte even when M is 16-bit: 0x1280 becomes 0x8012, and
        // negative is clear.
        SetNz(r.a, true);
        break;

    // Status
    case 0x18:
        SetFlag(kCarry, false);
        break;
    case 0x38:
        SetFlag(kCarry, true);
        break;
    case 0x58:
        SetFlag(kIrqDisable, false);
        break;
    case 0x78:
        SetFlag(kIrqDisable, true);
        break;
    case 0xD8:
        SetFlag(kDecimal, false);
        break;
    case 0xF8:
        SetFlag(kDecimal, true);
        break;
    case 0xB8:
        SetFlag(kOverflow, false);
        break;
    case 0xC2:
        // Set bits in the operand clear status bits. In emulation mode FixWidths sets the two
        // width bits again at once, so REP cannot widen the registers there.
        r.p &= static_cast<std::uint8_t>(~Fetch8());
        FixWidths();
        break;
    case 0xE2:
        r.p |= Fetch8();
        FixWidths();
        break;
    case 0xFB:
    {
        // Carry and the mode bit are swapped, so the old carry must be saved before it is
        // overwritten. Entering emulation mode narrows the registers and moves the stack to page
        // 1; leaving it keeps the 8-bit widths until a REP or PLP changes them.
        const bool carry = r.p & kCarry;
        SetFlag(kCarry, r.e);
        r.e = carry;
        FixWidths();
        break;
    }

    // The rest
    case 0x44:
        BlockMove(-1);
        break;
    case 0x54:
        BlockMove(1);
        break;
    case 0x42:
        Fetch8(); // WDM: a two-byte no-op
        break;
    case 0xEA:
        break;
    case 0xCB:
        // Later calls to Step return Waiting without fetching anything until Nmi or Reset clears
        // this.
        m_waiting = true;
        return StepResult::Waiting;
    case 0xDB:
        m_stopped = true;
        return StepResult::Stopped;
    default:
        break; // every opcode is handled above or in Alu
    }
    return StepResult::Ran;
}

} // namespace tavrin::snes_test
