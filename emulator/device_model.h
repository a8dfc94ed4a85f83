// SPDX-License-Identifier: GPL-3.0-or-later
// The device as the host sees it through its commands: two NOR flash chips, the Save RAM behind
// its four windows, the erase counter and the ROM mode byte. No I/O and no clock of its own: the
// caller passes the time, so the model is the same for instant and device timing.
#pragma once

#include "device/command_packet.h"
#include "device/flash_chips.h"
#include "device/sram_windows.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrin::emu
{

using Clock = std::chrono::steady_clock;

inline constexpr std::uint32_t kChipBytes = device::kChipSizeBytes; // 4 MiB per flash chip
inline constexpr std::uint32_t kChipCount = 2;                      // chip select 0x00 and 0x40
inline constexpr std::uint32_t kFlashBytes = kChipBytes * kChipCount;
using device::kSramBytes; // 32 KiB of Save RAM behind its four windows
using device::kSramFirstWindow;
using device::kSramWindowBytes;
using device::kSramWindowCount;
using device::kSramWindowStride;
inline constexpr std::uint32_t kEraseCounterNeverWritten = device::kErasedCounter;
inline constexpr std::uint8_t kErasedByte = 0xFF;

// One chip as the device is fitted: id 0 means no chip answers at that select.
struct ChipConfig
{
    std::uint16_t chipId = 0;
    // A layout of the chip tables (ascending, covering the chip), which outlive every model.
    std::span<const device::FlashSector> sectors;
};

// The sector layout the chip tables give a chip id; nullopt for an id they don't hold.
std::optional<std::span<const device::FlashSector>> LayoutForChip(std::uint16_t chipId);
// Both layouts by name, for chips the tables don't know (--chip ID:top|bottom).
std::span<const device::FlashSector> TopBootLayout();
std::span<const device::FlashSector> BottomBootLayout();
// Both chips fitted with the bottom-boot part, as the device ships.
std::array<ChipConfig, kChipCount> DefaultChips();

// Everything that survives a restart.
struct DeviceState
{
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashBytes, kErasedByte);
    std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(kSramBytes, 0x00);
    std::uint32_t eraseCounter = kEraseCounterNeverWritten;
    std::uint8_t romMode = 0x00;

    bool operator==(const DeviceState&) const = default;
};

// What an access to an address outside the four Save RAM windows does.
enum class SramOutside
{
    Ignore, // reads give 0xFF, writes are dropped, the command is answered
    Fault,  // the command is not answered at all
};

// Maps a Save RAM device address to an offset into the 32 KiB, if it lies in a window.
std::optional<std::uint32_t> SramOffset(std::uint32_t deviceAddress);
// True when every byte of [deviceAddress, deviceAddress + size) lies in a window.
bool SramRangeInside(std::uint32_t deviceAddress, std::size_t size);

class CDeviceModel
{
public:
    CDeviceModel(std::array<ChipConfig, kChipCount> chips, DeviceState state);

    // Chip identifier for a chip select byte (the high byte of the chip's first flash address).
    std::uint16_t GetChipId(std::uint8_t chipSelect) const;

    // Flash access; addresses are 24-bit device flash addresses. Bytes of an absent chip read
    // 0xFF and ignore writes. A write can only clear bits: the cell becomes old AND new.
    void ReadFlash(std::uint32_t address, std::span<std::uint8_t> out) const;
    void WriteFlash(std::uint32_t address, std::span<const std::uint8_t> data);

    // Starts erasing the sector of the addressed chip's layout that holds address; the sector
    // reads 0xFF once the erase completes at now + duration. Returns false when no chip or no
    // sector is there (nothing is started). neverCompletes keeps the erase running forever.
    bool StartErase(std::uint32_t address, Clock::time_point now, Clock::duration duration,
                    bool neverCompletes);
    // Size of the sector that holds address, 0 if none.
    std::uint32_t SectorSizeAt(std::uint32_t address) const;
    // Finishes an erase whose time has come. True when the state changed.
    bool Advance(Clock::time_point now);
    bool IsBusy(Clock::time_point now) const;
    std::optional<Clock::time_point> EraseDeadline() const;

    // Save RAM access through the windows; false when some byte lay outside every window (those
    // bytes read 0xFF and are not written).
    bool ReadSram(std::uint32_t address, std::span<std::uint8_t> out) const;
    bool WriteSram(std::uint32_t address, std::span<const std::uint8_t> data);

    std::uint32_t EraseCounter() const { return m_state.eraseCounter; }
    void StoreEraseCounter(std::uint32_t value);
    std::uint8_t RomMode() const { return m_state.romMode; }
    void SetRomMode(std::uint8_t mode);

    const DeviceState& State() const { return m_state; }
    // Counts every change of the state, so a writer can tell a new state from a saved one.
    std::uint64_t Generation() const { return m_generation; }

private:
    struct PendingErase
    {
        std::uint32_t flashStart = 0;
        std::uint32_t size = 0;
        Clock::time_point deadline;
        bool neverCompletes = false;
    };

    const ChipConfig* ChipAt(std::uint32_t address) const;
    const device::FlashSector* SectorAt(std::uint32_t address) const;

    std::array<ChipConfig, kChipCount> m_chips;
    DeviceState m_state;
    std::optional<PendingErase> m_erase;
    std::uint64_t m_generation = 0;
};

} // namespace tavrin::emu
