// SPDX-License-Identifier: GPL-3.0-or-later
#include "snes_console.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <utility>

namespace tavrin::snes_test
{

namespace
{

// Register places within $4200-$43FF.
constexpr std::uint16_t kNmitimen = 0x4200;
constexpr std::uint16_t kMdmaen = 0x420B;
constexpr std::uint16_t kRdnmi = 0x4210;
constexpr std::uint16_t kTimeup = 0x4211;
constexpr std::uint16_t kHvbjoy = 0x4212;
constexpr std::uint16_t kJoy1Low = 0x4218;
constexpr std::uint16_t kJoy1High = 0x4219;

constexpr std::uint8_t kNmiEnable = 0x80;
constexpr std::uint8_t kAutoPadRead = 0x01;

// Registers of the menu's cartridge.
constexpr std::uint32_t kCcrRead = 0x346000;
constexpr std::uint32_t kPgr = 0x346001;
constexpr std::uint32_t kSre = 0x346002;
constexpr std::uint32_t kExr = 0x346004;
// CCR is written at a different address from the one it is read at: a read here, or a write to
// kCcrRead, is not answered as a register and goes on to the memory map.
constexpr std::uint32_t kCcrWrite = 0x246000;

// B-bus byte order of each DMA transfer mode, repeating.
constexpr std::array<std::array<std::uint8_t, 4>, 5> kDmaPattern = {{
    {0, 0, 0, 0},
    {0, 1, 0, 1},
    {0, 0, 0, 0},
    {0, 0, 1, 1},
    {0, 1, 2, 3},
}};

} // namespace

SnesBus::SnesBus(std::vector<std::uint8_t> romBytes, CartridgeMap map, std::size_t sramBytes,
                 bool cartridgeRegisters)
    : rom(std::move(romBytes)), sram(sramBytes, 0), m_map(map),
      m_cartridgeRegisters(cartridgeRegisters)
{
}

void SnesBus::Fault(const char* what, std::uint32_t address)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s $%06X", what, static_cast<unsigned>(address));
    faults.emplace_back(text);
}

// Turns a CPU address into an offset into `rom`, or returns false if no ROM answers there. The
// empty check also keeps the modulo below from dividing by zero.
bool SnesBus::MapsRom(std::uint8_t bank, std::uint16_t offset, std::uint32_t& romOffset) const
{
    if (rom.empty())
        return false;
    const std::uint8_t b = bank & 0x7F;
    if (m_map == CartridgeMap::HiRom)
    {
        // Folding the bank to seven bits makes $41:2345 and $C1:2345 both give 0x012345. Banks $FE
        // and $FF fold onto the work-RAM numbers $7E and $7F, so the last branch looks at the
        // unfolded bank.
        if (b >= 0x40 && b < 0x7E)
            romOffset = static_cast<std::uint32_t>(b & 0x3F) << 16 | offset;
        else if (b < 0x40 && offset >= 0x8000)
            romOffset = static_cast<std::uint32_t>(b) << 16 | offset;
        else if (bank >= 0xC0)
            romOffset = static_cast<std::uint32_t>(bank & 0x3F) << 16 | offset;
        else
            return false;
    }
    else
    {
        if (offset < 0x8000 || (bank >= 0x7E && bank < 0x80))
            return false;
        // Each bank adds 32 KiB: $01:8000 and $81:8000 both give 0x8000.
        romOffset = static_cast<std::uint32_t>(b) << 15 | (offset & 0x7FFF);
    }
    // A ROM smaller than the address space repeats: with 0x20000 bytes, offset 0x21234 reads
    // 0x1234.
    romOffset %= rom.size();
    return true;
}

bool SnesBus::MapsSram(std::uint8_t bank, std::uint16_t offset, std::uint32_t& sramOffset) const
{
    if (sram.empty())
        return false;
    const std::uint8_t b = bank & 0x7F;
    if (m_map == CartridgeMap::HiRom)
    {
        if (b < 0x20 || b >= 0x40 || offset < 0x6000 || offset >= 0x8000)
            return false;
        // Each bank holds an 8 KiB window, so $21:6000 gives 0x2000.
        sramOffset = static_cast<std::uint32_t>(b & 0x1F) << 13 | (offset - 0x6000);
    }
    else
    {
        // The bank is compared unfolded here, so $F0-$FD do not reach Save RAM.
        if (bank < 0x70 || bank >= 0x7E || offset >= 0x8000)
            return false;
        sramOffset = static_cast<std::uint32_t>(bank - 0x70) << 15 | offset;
    }
    sramOffset %= sram.size();
    return true;
}

bool SnesBus::CartridgeRead(std::uint32_t address, std::uint8_t& value) const
{
    if (!m_cartridgeRegisters)
        return false;
    switch (address)
    {
    case kCcrRead:
        value = cartridge.ccr;
        return true;
    case kPgr:
        value = cartridge.pgr;
        return true;
    case kSre:
        value = cartridge.sre;
        return true;
    case kExr:
        value = cartridge.exr;
        return true;
    default:
        return false;
    }
}

// Returns true if a register took the write, which is then logged in order. EXR has no case, so a
// write to it is neither stored nor logged here.
bool SnesBus::CartridgeWrite(std::uint32_t address, std::uint8_t value)
{
    if (!m_cartridgeRegisters)
        return false;
    switch (address)
    {
    case kPgr:
        cartridge.pgr = value;
        break;
    case kSre:
        cartridge.sre = value;
        break;
    case kCcrWrite:
        cartridge.ccr = value;
        // The launch reads PGR as it stands now, so a program must write PGR before CCR.
        if (!flash.empty())
            MapLaunchedGame();
        break;
    default:
        return false;
    }
    cartridge.writes.push_back({address, value});
    return true;
}

void SnesBus::MapLaunchedGame()
{
    // PGR 2 starts the game at flash offset 0x10000. Clamping to the flash size keeps the iterator
    // valid; a start past the end leaves an empty ROM, which MapsRom then refuses.
    const std::size_t start = static_cast<std::size_t>(cartridge.pgr) * 0x8000;
    rom.assign(flash.begin() + static_cast<std::ptrdiff_t>(std::min(start, flash.size())),
               flash.end());
    m_map = (cartridge.ccr & 0x40) ? CartridgeMap::LoRom : CartridgeMap::HiRom;
    const unsigned sramCode = cartridge.ccr & 0x07;
    // Code 1 gives 2048 bytes and code 5 gives 32768; 0, 6 and 7 give no Save RAM. The old
    // contents are dropped in each case.
    sram.assign(sramCode >= 1 && sramCode <= 5 ? std::size_t{1024} << sramCode : 0, 0);
}

std::uint8_t SnesBus::Read(std::uint32_t address)
{
    const auto bank = static_cast<std::uint8_t>(address >> 16);
    const auto offset = static_cast<std::uint16_t>(address);
    std::uint8_t value = 0;
    std::uint32_t at = 0;
    // The registers come first because their addresses, such as $34:6000, also lie in the HiROM
    // Save RAM window.
    if (CartridgeRead(address, value))
        return value;
    // Addresses must fit in 24 bits, since the index is taken from the full address; Cpu masks its
    // own and RunDma builds them from a bank byte and a 16-bit offset.
    if (bank == 0x7E || bank == 0x7F)
        return wram[address - 0x7E0000];
    const bool systemBank = (bank & 0x7F) < 0x40;
    if (systemBank && offset < 0x2000)
        return wram[offset];
    if (systemBank && offset >= 0x2100 && offset < 0x2200)
        return ReadB(static_cast<std::uint8_t>(offset));
    if (systemBank && offset >= 0x4200 && offset < 0x4400)
    {
        switch (offset)
        {
        case kRdnmi:
        {
            // The first read in a vertical blank returns 0x82 and later ones 0x02, until
            // StartVblank sets the flag again.
            const std::uint8_t flag = inVblank ? 0x80 : 0x00;
            inVblank = false; // reading acknowledges it
            return flag | 0x02;
        }
        case kTimeup:
            return 0;
        case kHvbjoy:
            return 0; // the automatic pad reading is always finished
        case kJoy1Low:
            return (m_registers[kNmitimen - 0x4200] & kAutoPadRead)
                       ? static_cast<std::uint8_t>(pad1)
                       : 0;
        case kJoy1High:
            return (m_registers[kNmitimen - 0x4200] & kAutoPadRead)
                       ? static_cast<std::uint8_t>(pad1 >> 8)
                       : 0;
        default:
            // The DMA channel registers read back as stored, including the source and count RunDma
            // leaves in them.
            if (offset >= 0x4300)
                return m_registers[offset - 0x4200];
            Fault("read of", address);
            return 0;
        }
    }
    // The Save RAM and ROM areas do not overlap in either map, so the order of these two checks
    // does not matter.
    if (MapsSram(bank, offset, at))
        return sram[at];
    if (MapsRom(bank, offset, at))
        return rom[at];
    Fault("read of", address);
    return 0;
}

void SnesBus::Write(std::uint32_t address, std::uint8_t value)
{
    const auto bank = static_cast<std::uint8_t>(address >> 16);
    const auto offset = static_cast<std::uint16_t>(address);
    std::uint32_t at = 0;
    if (CartridgeWrite(address, value))
        return;
    if (bank == 0x7E || bank == 0x7F)
    {
        wram[address - 0x7E0000] = value;
        return;
    }
    const bool systemBank = (bank & 0x7F) < 0x40;
    if (systemBank && offset < 0x2000)
    {
        wram[offset] = value;
        return;
    }
    if (systemBank && offset >= 0x2100 && offset < 0x2200)
    {
        // Logged here and not in WriteB, so that bytes sent by DMA do not appear in ioWrites.
        ioWrites.push_back({address, value});
        WriteB(static_cast<std::uint8_t>(offset), value);
        return;
    }
    if (systemBank && offset >= 0x4200 && offset < 0x4400)
    {
        ioWrites.push_back({address, value});
        m_registers[offset - 0x4200] = value;
        // The whole transfer finishes inside this write, before the next instruction runs.
        if (offset == kMdmaen)
            RunDma(value);
        return;
    }
    if (MapsSram(bank, offset, at))
    {
        sram[at] = value;
        return;
    }
    // ROM is never changed; MapsRom is asked only to choose the wording of the fault.
    Fault(MapsRom(bank, offset, at) ? "write to ROM at" : "write to", address);
}

std::uint8_t SnesBus::ReadB(std::uint8_t reg)
{
    // The counter runs on freely and the mask wraps it, so the byte after 0x1FFFF is at 0.
    if (reg == 0x80)
        return wram[m_wramAddress++ & 0x1FFFF];
    Fault("read of", 0x2100u | reg);
    return 0;
}

void SnesBus::WriteB(std::uint8_t reg, std::uint8_t value)
{
    const auto stepVram = [&]
    {
        static constexpr std::uint16_t kSteps[] = {1, 32, 128, 128};
        m_vramAddress = static_cast<std::uint16_t>(m_vramAddress + kSteps[m_vmain & 3]);
    };
    switch (reg)
    {
    case 0x15:
        m_vmain = value;
        // The value is kept and the transfer goes on without remapping; the fault tells the test
        // that the video memory contents may be misplaced.
        if (value & 0x0C)
            Fault("video address remapping, not modelled, at", 0x2115);
        break;
    case 0x16:
        m_vramAddress = static_cast<std::uint16_t>((m_vramAddress & 0xFF00) | value);
        break;
    case 0x17:
        m_vramAddress = static_cast<std::uint16_t>((m_vramAddress & 0x00FF) | value << 8);
        break;
    case 0x18:
        vram[(m_vramAddress & 0x7FFF) * 2] = value;
        // Bit 7 of m_vmain picks which half moves the address on. With it set, writing $2118 then
        // $2119 fills one word before stepping; with it clear, the low byte alone steps.
        if (!(m_vmain & 0x80))
            stepVram();
        break;
    case 0x19:
        vram[(m_vramAddress & 0x7FFF) * 2 + 1] = value;
        if (m_vmain & 0x80)
            stepVram();
        break;
    case 0x21:
        // A colour takes two bytes, so index 0x10 starts at byte 0x20 and the next two writes to
        // $2122 fill 0x20 and 0x21.
        m_cgAddress = static_cast<std::uint16_t>(value * 2);
        break;
    case 0x22:
        cgram[m_cgAddress & 0x1FF] = value;
        ++m_cgAddress;
        break;
    case 0x80:
        wram[m_wramAddress++ & 0x1FFFF] = value;
        break;
    case 0x81:
        // These three registers each replace their own part of the 17-bit address and keep the
        // rest, so they can be written in any order.
        m_wramAddress = (m_wramAddress & 0x1FF00) | value;
        break;
    case 0x82:
        m_wramAddress = (m_wramAddress & 0x100FF) | static_cast<std::uint32_t>(value) << 8;
        break;
    case 0x83:
        m_wramAddress = (m_wramAddress & 0x0FFFF) | static_cast<std::uint32_t>(value & 1) << 16;
        break;
    default:
        break; // other video registers are only recorded
    }
}

// Runs the selected channels one after another, lowest number first, working straight on their
// stored registers: channel 2 uses $4320 onwards.
void SnesBus::RunDma(std::uint8_t channels)
{
    for (int c = 0; c < 8; ++c)
    {
        if (!(channels & (1 << c)))
            continue;
        std::uint8_t* regs = &m_registers[0x100 + c * 0x10];
        const std::uint8_t control = regs[0];
        const std::uint8_t mode = control & 7;
        std::uint16_t source = static_cast<std::uint16_t>(regs[2] | regs[3] << 8);
        const std::uint8_t sourceBank = regs[4];
        const std::uint16_t count = static_cast<std::uint16_t>(regs[5] | regs[6] << 8);
        const std::uint32_t bytes = count == 0 ? 0x10000 : count;
        // Recorded before the check below, so a refused transfer is listed too.
        dmas.push_back(
            {control, regs[1], static_cast<std::uint32_t>(sourceBank) << 16 | source, bytes});
        if ((control & 0x80) || mode >= kDmaPattern.size())
        {
            Fault("DMA direction or mode not modelled, channel", static_cast<std::uint32_t>(c));
            continue;
        }
        for (std::uint32_t i = 0; i < bytes; ++i)
        {
            const std::uint8_t value = Read(static_cast<std::uint32_t>(sourceBank) << 16 | source);
            // In mode 1 with a register byte of 0x18, successive bytes go to $2118, $2119, $2118
            // and so on.
            WriteB(static_cast<std::uint8_t>(regs[1] + kDmaPattern[mode][i % 4]), value);
            // Bit 3 holds the source still, which fills with one value; otherwise bit 4 chooses
            // down or up. The 16-bit source wraps within its bank.
            if (!(control & 0x08))
                source = static_cast<std::uint16_t>(control & 0x10 ? source - 1 : source + 1);
        }
        // The end state is written back as a program would find it: the source continues where it
        // stopped, but the count is 0, so a restart without a new count moves 65536 bytes.
        regs[2] = static_cast<std::uint8_t>(source);
        regs[3] = static_cast<std::uint8_t>(source >> 8);
        regs[5] = 0;
        regs[6] = 0;
    }
}

SnesConsole::SnesConsole(std::vector<std::uint8_t> rom, CartridgeMap map, std::size_t sramBytes,
                         bool cartridgeRegisters)
    : bus(std::move(rom), map, sramBytes, cartridgeRegisters), cpu(bus)
{
    // The reset fetches its vector through the bus, which is ready because `bus` is declared, and
    // so built, before `cpu`.
    cpu.Reset();
}

// Tests `done` before each instruction, so a condition that already holds runs nothing. stopReason
// is set only on failure and is not cleared on success, so it has meaning only after a false
// result.
bool SnesConsole::Run(const std::function<bool()>& done, std::size_t maxSteps, bool waitEnds)
{
    for (std::size_t i = 0; i < maxSteps; ++i)
    {
        if (done())
            return true;
        switch (cpu.Step())
        {
        case StepResult::Ran:
            break;
        case StepResult::Waiting:
            if (waitEnds)
                return true;
            stopReason = "waiting for an interrupt";
            return false;
        case StepResult::Stopped:
            stopReason = "stopped";
            return false;
        case StepResult::Unsupported:
            stopReason = "unsupported instruction";
            return false;
        }
    }
    stopReason = "step limit";
    return false;
}

bool SnesConsole::RunUntil(const std::function<bool()>& done, std::size_t maxSteps)
{
    return Run(done, maxSteps, false);
}

bool SnesConsole::RunUntilWait(std::size_t maxSteps)
{
    // The condition never holds, so only a WAI can end this run successfully.
    return Run([] { return false; }, maxSteps, true);
}

bool SnesConsole::StartVblank(std::uint16_t pad)
{
    const std::uint8_t nmitimen = bus.Register(kNmitimen);
    // The pad and the flag are set even if the interrupt is off, so a program that polls can still
    // see them after a false result.
    bus.pad1 = pad;
    bus.inVblank = true;
    if (!(nmitimen & kNmiEnable))
    {
        stopReason = "the vertical-blank interrupt is off";
        return false;
    }
    cpu.Nmi();
    return true;
}

bool SnesConsole::Frame(std::uint16_t pad)
{
    // With the interrupt off the program is not run at all.
    return StartVblank(pad) && RunUntilWait();
}

std::string SnesConsole::ScreenRow(std::uint32_t buffer, int row) const
{
    std::string text;
    // `buffer` is an offset into `wram`, not a bus address: for $7E:2000 pass 0x2000. Row 2,
    // column 5 is then 2 * 64 + 5 * 2 = 138 bytes further on.
    for (int col = 0; col < 32; ++col)
        text.push_back(
            static_cast<char>(bus.wram[buffer + static_cast<std::uint32_t>(row * 64 + col * 2)]));
    // Zero cells between characters stay in the text, as do trailing spaces; a row of zeros gives
    // an empty string.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

} // namespace tavrin::snes_test
