// SPDX-License-Identifier: GPL-3.0-or-later
// A console for the tests: the 65816 on a LoROM or HiROM cartridge with work RAM, the video
// registers the programs under test use (video memory port, palette port, work-RAM port, DMA)
// as simple recorded devices, automatic pad reading, and optionally the Tavrin cartridge
// registers of the menu. Anything that no device answers is collected in Faults(), so a test
// sees a stray access instead of silently reading open bus.
#pragma once

#include "cpu65816.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrin::snes_test
{

enum class CartridgeMap
{
    LoRom, // 32 KiB banks at $8000-$FFFF; Save RAM at $70-$7D:$0000-$7FFF
    HiRom, // 64 KiB banks at $C0-$FF (upper halves also in $00-$3F); Save RAM at $20-$3F:$6000
};

struct BusWrite
{
    std::uint32_t address;
    std::uint8_t value;
    bool operator==(const BusWrite&) const = default;
};

struct DmaTransfer
{
    std::uint8_t control;      // DMAP
    std::uint8_t busBRegister; // BBAD: $21xx
    std::uint32_t source;      // A-bus start
    std::uint32_t bytes;
};

// What the menu's cartridge registers hold and what was written to them, in order.
struct CartridgeRegisters
{
    std::uint8_t ccr = 0x0F;
    std::uint8_t pgr = 0x00;
    std::uint8_t sre = 0x00;
    std::uint8_t exr = 0x00;
    std::vector<BusWrite> writes;
};

class SnesBus : public Bus
{
public:
    SnesBus(std::vector<std::uint8_t> rom, CartridgeMap map, std::size_t sramBytes,
            bool cartridgeRegisters);

    std::uint8_t Read(std::uint32_t address) override;
    void Write(std::uint32_t address, std::uint8_t value) override;

    std::vector<std::uint8_t> rom;
    std::vector<std::uint8_t> sram;
    std::array<std::uint8_t, 0x20000> wram{};
    std::array<std::uint8_t, 0x10000> vram{};
    std::array<std::uint8_t, 0x200> cgram{};
    CartridgeRegisters cartridge;
    // With flash content set, the CCR write of a launch maps the game it selects, as the device
    // would: ROM from flash offset PGR x 32 KiB, LoROM when CCR bit 6 is set, fresh Save RAM of
    // the size CCR's low three bits give (1: 16 kilobits ... 5: 256 kilobits).
    std::vector<std::uint8_t> flash;
    std::uint16_t pad1 = 0; // what the automatic pad reading finds on pad 1
    bool inVblank = false;  // RDNMI's flag, set by the console at each vertical blank

    std::vector<BusWrite> ioWrites;  // CPU writes to $2100-$21FF and $4200-$43FF
    std::vector<DmaTransfer> dmas;   // DMA transfers started
    std::vector<std::string> faults; // accesses no device answers

    std::uint8_t Register(std::uint16_t address) const { return m_registers[address - 0x4200]; }

private:
    bool MapsRom(std::uint8_t bank, std::uint16_t offset, std::uint32_t& romOffset) const;
    bool MapsSram(std::uint8_t bank, std::uint16_t offset, std::uint32_t& sramOffset) const;
    bool CartridgeRead(std::uint32_t address, std::uint8_t& value) const;
    bool CartridgeWrite(std::uint32_t address, std::uint8_t value);
    void MapLaunchedGame();
    std::uint8_t ReadB(std::uint8_t reg);
    void WriteB(std::uint8_t reg, std::uint8_t value);
    void RunDma(std::uint8_t channels);
    void Fault(const char* what, std::uint32_t address);

    CartridgeMap m_map;
    bool m_cartridgeRegisters;
    std::array<std::uint8_t, 0x200> m_registers{}; // $4200-$43FF as last written
    std::uint16_t m_vramAddress = 0;               // word address
    std::uint8_t m_vmain = 0;
    std::uint16_t m_cgAddress = 0; // byte address
    std::uint32_t m_wramAddress = 0;
};

class SnesConsole
{
public:
    SnesConsole(std::vector<std::uint8_t> rom, CartridgeMap map, std::size_t sramBytes = 0,
                bool cartridgeRegisters = false);

    // Runs until the program waits for an interrupt (WAI). False when it stops, runs an
    // unsupported instruction or does not wait within maxSteps instructions.
    bool RunUntilWait(std::size_t maxSteps = kDefaultSteps);
    // Runs until `done` holds before an instruction; false as for RunUntilWait.
    bool RunUntil(const std::function<bool()>& done, std::size_t maxSteps = kDefaultSteps);
    // One vertical blank with pad 1 held as given: the pad is read, the interrupt taken if the
    // program enabled it, then the program runs to its next wait.
    bool Frame(std::uint16_t pad);
    // Starts the vertical blank only (pad read, interrupt taken), leaving the running to the
    // caller.
    bool StartVblank(std::uint16_t pad);

    // The 32 bytes of a tilemap row kept in work RAM at `buffer` (2 bytes per cell, low byte
    // the character); trailing zero cells are cut off.
    std::string ScreenRow(std::uint32_t buffer, int row) const;

    static constexpr std::size_t kDefaultSteps = 5'000'000;

    SnesBus bus;
    Cpu cpu;
    std::string stopReason;

private:
    bool Run(const std::function<bool()>& done, std::size_t maxSteps, bool waitEnds);
};

} // namespace tavrin::snes_test
