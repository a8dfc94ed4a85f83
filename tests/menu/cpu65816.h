// SPDX-License-Identifier: GPL-3.0-or-later
// A 65816 interpreter for the tests: every opcode, both 8- and 16-bit register widths,
// emulation and native mode, interrupts. Not cycle exact (the tests count instructions, not
// time), and binary arithmetic only: ADC or SBC with the decimal flag set stops the run with
// kUnsupported, as nothing under test uses decimal mode.
#pragma once

#include <cstdint>

namespace tavrin::snes_test
{

// What the processor sees: 24-bit addresses, one byte at a time.
class Bus
{
public:
    virtual ~Bus() = default;
    virtual std::uint8_t Read(std::uint32_t address) = 0;
    virtual void Write(std::uint32_t address, std::uint8_t value) = 0;
};

// Bits of the processor status register P.
enum Flag : std::uint8_t
{
    kCarry = 0x01,
    kZero = 0x02,
    kIrqDisable = 0x04,
    kDecimal = 0x08,
    kIndex8 = 0x10,  // X: 8-bit index registers (the break flag in emulation mode)
    kMemory8 = 0x20, // M: 8-bit accumulator and memory
    kOverflow = 0x40,
    kNegative = 0x80,
};

struct Registers
{
    std::uint16_t a = 0; // C: B in the high byte, A in the low byte
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t s = 0x01FF;
    std::uint16_t d = 0;
    std::uint16_t pc = 0;
    std::uint8_t dbr = 0;
    std::uint8_t pbr = 0;
    std::uint8_t p = kIrqDisable | kIndex8 | kMemory8;
    bool e = true; // emulation mode
};

enum class StepResult
{
    Ran,         // one instruction executed
    Waiting,     // WAI: nothing runs until an interrupt
    Stopped,     // STP
    Unsupported, // decimal-mode arithmetic
};

class Cpu
{
public:
    explicit Cpu(Bus& bus) : m_bus(bus) {}

    // The state after the reset line: emulation mode, PC from the vector at $00FFFC.
    void Reset();
    // Executes one instruction (or reports why none runs).
    StepResult Step();
    // Takes a non-maskable interrupt now, ending a WAI.
    void Nmi();

    Registers r;
    std::uint8_t LastOpcode() const { return m_lastOpcode; }
    // Program bank and counter of the next instruction as one 24-bit address.
    std::uint32_t Pc() const { return static_cast<std::uint32_t>(r.pbr) << 16 | r.pc; }

private:
    // An operand address; `bank0` marks direct-page and stack addresses, whose second byte
    // wraps within bank 0 instead of carrying into the next bank.
    struct Ea
    {
        std::uint32_t address;
        bool bank0;
    };

    bool M8() const { return r.e || (r.p & kMemory8); }
    bool X8() const { return r.e || (r.p & kIndex8); }
    void SetFlag(std::uint8_t flag, bool on);
    void SetNz(std::uint16_t value, bool eightBit);
    void FixWidths();

    std::uint8_t Read8(std::uint32_t address) { return m_bus.Read(address & 0xFFFFFF); }
    void Write8(std::uint32_t address, std::uint8_t value)
    {
        m_bus.Write(address & 0xFFFFFF, value);
    }
    std::uint32_t Next(const Ea& ea) const;
    std::uint16_t Read16(const Ea& ea);
    std::uint16_t ReadWidth(const Ea& ea, bool eightBit);
    void WriteWidth(const Ea& ea, std::uint16_t value, bool eightBit);

    std::uint8_t Fetch8();
    std::uint16_t Fetch16();
    std::uint32_t Fetch24();

    void Push8(std::uint8_t value);
    void Push16(std::uint16_t value);
    std::uint8_t Pull8();
    std::uint16_t Pull16();

    // Addressing modes.
    Ea Dp(std::uint16_t index = 0);
    Ea DpIndirect();
    Ea DpIndexedIndirect();
    Ea DpIndirectIndexed();
    Ea DpIndirectLong(std::uint16_t index);
    Ea Absolute(std::uint16_t index = 0);
    Ea Long(std::uint16_t index = 0);
    Ea StackRelative();
    Ea StackRelativeIndirectIndexed();
    Ea AluOperand(std::uint8_t opcode, bool& immediate);

    StepResult Alu(std::uint8_t opcode);
    bool AddWithCarry(std::uint16_t operand);
    void Compare(std::uint16_t reg, std::uint16_t operand, bool eightBit);
    void Bit(std::uint16_t operand, bool immediate);
    std::uint16_t Shift(std::uint8_t kind, std::uint16_t value, bool eightBit);
    template <typename F> void Modify(const Ea& ea, F op);
    void Branch(bool taken);
    void Interrupt(std::uint16_t nativeVector, std::uint16_t emulationVector, bool software);
    void BlockMove(int step);

    Bus& m_bus;
    bool m_waiting = false;
    bool m_stopped = false;
    std::uint8_t m_lastOpcode = 0;
};

} // namespace tavrin::snes_test
