// SPDX-License-Identifier: GPL-3.0-or-later
// The tricky parts of the test console's 65816: register widths, the mode switch, the stack,
// long and bank-crossing addressing, arithmetic flags, interrupts.
#include "cpu65816.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <vector>

namespace
{

using namespace tavrin::snes_test;

class FlatBus : public Bus
{
public:
    std::uint8_t Read(std::uint32_t address) override { return memory[address]; }
    void Write(std::uint32_t address, std::uint8_t value) override { memory[address] = value; }
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(1 << 24, 0);
};

// A program at $00:8000, entered through the reset vector, ending in STP.
class Machine
{
public:
    explicit Machine(std::initializer_list<std::uint8_t> program)
    {
        Load(0x008000, program);
        Load(0x00FFFC, {0x00, 0x80});
        cpu.Reset();
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    void Load(std::uint32_t at, std::initializer_list<std::uint8_t> bytes)
    {
        for (std::uint8_t b : bytes)
            bus.memory[at++] = b;
    }
    StepResult Run()
    {
        for (int i = 0; i < 10000; ++i)
        {
            const StepResult result = cpu.Step();
            if (result != StepResult::Ran)
                return result;
        }
        return StepResult::Ran;
    }
    FlatBus bus;
    Cpu cpu{bus};
};

constexpr std::uint8_t CLC = 0x18, SEC = 0x38, XCE = 0xFB, REP = 0xC2, SEP = 0xE2, STP = 0xDB;
constexpr std::uint8_t LDA_IMM = 0xA9, LDX_IMM = 0xA2, TAX = 0xAA, TXA = 0x8A, TXS = 0x9A;
constexpr std::uint8_t PHA = 0x48, WAI = 0xCB, RTI = 0x40;

TEST(Cpu, ResetEntersEmulationModeAtTheResetVector)
{
    Machine m({STP});
    EXPECT_TRUE(m.cpu.r.e);
    EXPECT_EQ(m.cpu.Pc(), 0x008000u);
    EXPECT_EQ(m.cpu.r.s, 0x01FF);
    EXPECT_EQ(m.cpu.r.p & (kMemory8 | kIndex8 | kIrqDisable), kMemory8 | kIndex8 | kIrqDisable);
}

// Immediate operands are one or two bytes by M and X; a wrong length derails the program.
TEST(Cpu, RegisterWidthsFollowMAndX)
{
    Machine m({CLC, XCE, REP, 0x30, LDA_IMM, 0x34, 0x12, LDX_IMM, 0x78, 0x56, SEP, 0x20, LDA_IMM,
               0xAB, SEP, 0x10, LDX_IMM, 0x99, STP});
    ASSERT_EQ(m.Run(), StepResult::Stopped);
    EXPECT_FALSE(m.cpu.r.e);
    EXPECT_EQ(m.cpu.r.a, 0x12AB); // an 8-bit load keeps the hidden high byte
    EXPECT_EQ(m.cpu.r.x, 0x0099); // setting X clears the high byte of the index registers
    EXPECT_EQ(m.cpu.Pc(), 0x008013u);
}

TEST(Cpu, TransfersUseTheDestinationsWidth)
{
    // 16-bit X takes all of C even with an 8-bit accumulator; TXA then only sets A's low byte.
    Machine m({CLC, XCE, REP, 0x30, LDA_IMM, 0x34, 0x12, SEP, 0x20, TAX, LDA_IMM, 0x00,
               0xEB /*XBA*/, LDA_IMM, 0x00, TXA, STP});
    ASSERT_EQ(m.Run(), StepResult::Stopped);
    EXPECT_EQ(m.cpu.r.x, 0x1234);
    EXPECT_EQ(m.cpu.r.a, 0x0034);
}

TEST(Cpu, EmulationModePinsTheStackToPageOne)
{
    Machine m({CLC, XCE, REP, 0x30, LDX_IMM, 0xFF, 0x1F, TXS, SEC, XCE, // back to emulation
               LDX_IMM, 0x00, TXS, LDA_IMM, 0x42, PHA, PHA, STP});
    ASSERT_EQ(m.Run(), StepResult::Stopped);
    EXPECT_TRUE(m.cpu.r.e);
    EXPECT_EQ(m.cpu.r.p & (kMemory8 | kIndex8), kMemory8 | kIndex8);
    // The second push wrapped from $0100 to $01FF instead of leaving page 1.
    EXPECT_EQ(m.bus.memory[0x0100], 0x42);
    EXPECT_EQ(m.bus.memory[0x01FF], 0x42);
    EXPECT_EQ(m.cpu.r.s, 0x01FE);
    EXPECT_EQ(m.cpu.r.x, 0x0000);
}

TEST(Cpu, CallsPushTheReturnAddressLessOne)
{
    // JSL $12:3456 from native mode; there: JSR $3460; $3460: RTS; back: RTL; STP.
    Machine m({CLC, XCE, REP, 0x10, LDX_IMM, 0xFF, 0x01, TXS, 0x22, 0x56, 0x34, 0x12, STP});
    m.Load(0x123456, {0x20, 0x60, 0x34, 0x6B});
    m.Load(0x123460, {0x60});
    StepResult result = StepResult::Ran;
    while (m.cpu.Pc() != 0x123460 && result == StepResult::Ran)
        result = m.cpu.Step();
    ASSERT_EQ(m.cpu.Pc(), 0x123460u);
    // JSL pushed bank $00 and $800B (the address of its last byte); JSR pushed $3458.
    EXPECT_EQ(m.bus.memory[0x01FF], 0x00);
    EXPECT_EQ(m.bus.memory[0x01FE], 0x80);
    EXPECT_EQ(m.bus.memory[0x01FD], 0x0B);
    EXPECT_EQ(m.bus.memory[0x01FC], 0x34);
    EXPECT_EQ(m.bus.memory[0x01FB], 0x58);
    ASSERT_EQ(m.Run(), StepResult::Stopped);
    EXPECT_EQ(m.cpu.Pc(), 0x00800Du);
    EXPECT_EQ(m.cpu.r.s, 0x01FF);
}

TEST(Cpu, LongAndIndexedAddressesCrossBanks)
{
    Machine m({CLC,     XCE,  REP,  0x10, LDA_IMM, 0x5A, 0x8F, 0x34, 0x12, 0x7E, // STA $7E1234
               LDA_IMM, 0x12, 0x48, 0xAB,                // PHA, PLB: DBR = $12
               LDX_IMM, 0x02, 0x00, 0xBD, 0xFF,    0xFF, // LDA $FFFF,X -> $13:0001
               0x85,    0x20,                            // STA $20 (dp)
               0xA0,    0x05, 0x00, 0xB7, 0x10,          // LDY #5, LDA [$10],Y
               STP});
    m.bus.memory[0x130001] = 0x77;
    m.Load(0x000010, {0xFE, 0xFF, 0x40}); // [$10] -> $40FFFE, +5 -> $410003
    m.bus.memory[0x410003] = 0x99;
    ASSERT_EQ(m.Run(), StepResult::Stopped);
    EXPECT_EQ(m.bus.memory[0x7E1234], 0x5A);
    EXPECT_EQ(m.bus.memory[0x000020], 0x77); // direct page is in bank 0 whatever DBR is
    EXPECT_EQ(m.cpu.r.a & 0xFF, 0x99);
}

TEST(Cpu, AddAndSubtractSetCarryAndOverflow)
{
    struct Case
    {
        bool wide, subtract, carryIn;
        std::uint16_t a, operand, result;
        bool carry, overflow, negative, zero;
    };
    const Case cases[] = {
        {false, false, false, 0x50, 0x50, 0xA0, false, true, true, false},
        {false, false, false, 0xFF, 0x01, 0x00, true, false, false, true},
        {false, false, true, 0x0F, 0x00, 0x10, false, false, false, false},
        {false, true, true, 0x50, 0xF0, 0x60, false, false, false, false},
        {false, true, true, 0x50, 0xB0, 0xA0, false, true, true, false},
        {false, true, false, 0x05, 0x05, 0xFF, false, false, true, false},
        {true, false, false, 0x7FFF, 0x0001, 0x8000, false, true, true, false},
        {true, false, false, 0xFFFF, 0x0002, 0x0001, true, false, false, false},
        {true, true, true, 0x0000, 0x0001, 0xFFFF, false, false, true, false},
        {true, true, true, 0x8000, 0x0001, 0x7FFF, true, true, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.subtract ? "SBC " : "ADC ") << std::hex << c.a << ", "
                                        << c.operand << (c.wide ? " (16-bit)" : " (8-bit)"));
        const auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v); };
        const auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
        const std::uint8_t opcode = c.subtract ? 0xE9 : 0x69;
        const std::uint8_t carry = c.carryIn ? SEC : CLC;
        Machine m = c.wide
                        ? Machine({CLC, XCE, REP, 0x20, LDA_IMM, lo(c.a), hi(c.a), carry, opcode,
                                   lo(c.operand), hi(c.operand), STP})
                        : Machine({CLC, XCE, LDA_IMM, lo(c.a), carry, opcode, lo(c.operand), STP});
        ASSERT_EQ(m.Run(), StepResult::Stopped);
        EXPECT_EQ(c.wide ? m.cpu.r.a : (m.cpu.r.a & 0xFF), c.result);
        EXPECT_EQ((m.cpu.r.p & kCarry) != 0, c.carry);
        EXPECT_EQ((m.cpu.r.p & kOverflow) != 0, c.overflow);
        EXPECT_EQ((m.cpu.r.p & kNegative) != 0, c.negative);
        EXPECT_EQ((m.cpu.r.p & kZero) != 0, c.zero);
    }
}

TEST(Cpu, DecimalArithmeticIsReportedNotGuessed)
{
    Machine m({0xF8 /*SED*/, CLC, LDA_IMM, 0x09, 0x69, 0x01, STP});
    EXPECT_EQ(m.Run(), StepResult::Unsupported);
}

// WAI waits until the interrupt; the native handler is entered through $FFEA with the program
// bank pushed, and RTI restores the interrupted widths and bank.
TEST(Cpu, NativeInterruptAndReturn)
{
    Machine m({CLC, XCE, 0xE2, 0x30, 0x5C, 0x00, 0x90, 0x05}); // SEP #$30, JML $05:9000
    m.Load(0x059000, {WAI, STP});
    m.Load(0x00FFEA, {0x00, 0xA0});
    m.Load(0x00A000, {REP, 0x30, RTI}); // the handler changes the widths; RTI restores them
    ASSERT_EQ(m.Run(), StepResult::Waiting);
    EXPECT_EQ(m.cpu.Step(), StepResult::Waiting);
    const std::uint16_t stack = m.cpu.r.s;
    m.cpu.Nmi();
    EXPECT_EQ(m.cpu.Pc(), 0x00A000u);
    EXPECT_EQ(m.bus.memory[stack], 0x05); // program bank first
    EXPECT_EQ(m.cpu.r.p & kIrqDisable, kIrqDisable);
    ASSERT_EQ(m.Run(), StepResult::Stopped);
    EXPECT_EQ(m.cpu.Pc(), 0x059002u);
    EXPECT_EQ(m.cpu.r.p & (kMemory8 | kIndex8), kMemory8 | kIndex8);
    EXPECT_EQ(m.cpu.r.s, stack);
}

TEST(Cpu, BlockMoveCopiesCountPlusOneBytes)
{
    // MVN from bank $12 to bank $7E, X=$1000 (source), Y=$2000 (destination), C=3: four bytes.
    Machine m({CLC, XCE, REP, 0x30, 0xA9, 0x03, 0x00, LDX_IMM, 0x00, 0x10, 0xA0, 0x00, 0x20, 0x54,
               0x7E, 0x12, STP});
    m.Load(0x121000, {1, 2, 3, 4, 5});
    ASSERT_EQ(m.Run(), StepResult::Stopped);
    EXPECT_EQ(m.bus.memory[0x7E2000], 1);
    EXPECT_EQ(m.bus.memory[0x7E2003], 4);
    EXPECT_EQ(m.bus.memory[0x7E2004], 0);
    EXPECT_EQ(m.cpu.r.a, 0xFFFF);
    EXPECT_EQ(m.cpu.r.x, 0x1004);
    EXPECT_EQ(m.cpu.r.dbr, 0x7E);
}

} // namespace
