// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator/device_model.h"

#include "device/command_packet.h"

#include <algorithm>
#include <cstring>

namespace tavrin::emu
{

// Holds the contents of two flash chips and the Save RAM in memory and applies reads, writes and
// erases to them. A flash address is resolved by ChipAt and SectorAt to a chip and a sector of its
// layout, a Save RAM address by SramOffset to a place in one of the windows. StartErase only
// records an erase; the cells turn to 0xFF when Advance is called at or after the deadline, so the
// caller has to keep passing the time in. Changes raise m_generation, by which a caller can tell
// whether a state still needs saving.
std::optional<std::uint32_t> SramOffset(std::uint32_t deviceAddress)
{
    for (std::uint32_t w = 0; w < kSramWindowCount; ++w)
    {
        const std::uint32_t base = device::SramWindowAddr(w);
        if (deviceAddress >= base && deviceAddress < base + kSramWindowBytes)
        {
            // Windows are packed back to back here, whatever gaps lie between them on the device.
            // With four 8 KiB windows, byte 0x10 of window 2 maps to 2 * 0x2000 + 0x10 = 0x4010.
            return w * kSramWindowBytes + (deviceAddress - base);
        }
    }
    return std::nullopt;
}

bool SramRangeInside(std::uint32_t deviceAddress, std::size_t size)
{
    // Checking both ends would not do, since a range can start in one window, cross a gap and end
    // in another. An empty range counts as inside.
    for (std::size_t i = 0; i < size; ++i)
    {
        if (!SramOffset(deviceAddress + static_cast<std::uint32_t>(i)))
        {
            return false;
        }
    }
    return true;
}

std::span<const device::FlashSector> TopBootLayout()
{
    return device::kTopSectorLayout;
}

std::span<const device::FlashSector> BottomBootLayout()
{
    return device::kBottomSectorLayout;
}

std::optional<std::span<const device::FlashSector>> LayoutForChip(std::uint16_t chipId)
{
    // The chip table itself, not the device link: the emulator carries no USB code.
    const device::FlashChip* chip = device::FindFlashChip(chipId);
    if (chip == nullptr)
    {
        return std::nullopt;
    }
    return std::span<const device::FlashSector>(chip->sectors, chip->sectorCount);
}

std::array<ChipConfig, kChipCount> DefaultChips()
{
    return {ChipConfig{device::kChipIdM29DW323DB, BottomBootLayout()},
            ChipConfig{device::kChipIdM29DW323DB, BottomBootLayout()}};
}

CDeviceModel::CDeviceModel(std::array<ChipConfig, kChipCount> chips, DeviceState state)
    : m_chips(std::move(chips)), m_state(std::move(state))
{
    // Pads or cuts a state of another size, because the accessors index these vectors without a
    // bounds check of their own.
    m_state.flash.resize(kFlashBytes, kErasedByte);
    m_state.sram.resize(kSramBytes, 0x00);
}

std::uint16_t CDeviceModel::GetChipId(std::uint8_t chipSelect) const
{
    // Only the first address byte of each chip selects it; anything else answers as absent.
    if (chipSelect == 0x00)
    {
        return m_chips[0].chipId;
    }
    if (chipSelect == device::kChipSelectSecond)
    {
        return m_chips[1].chipId;
    }
    return 0;
}

const ChipConfig* CDeviceModel::ChipAt(std::uint32_t address) const
{
    const std::uint32_t index = address / kChipBytes;
    // Two 4 MiB chips end at 0x800000, so that address gives index 2 and no chip. An id of 0 is an
    // empty socket and is treated the same way.
    if (index >= kChipCount || m_chips[index].chipId == 0)
    {
        return nullptr;
    }
    return &m_chips[index];
}

const device::FlashSector* CDeviceModel::SectorAt(std::uint32_t address) const
{
    const ChipConfig* chip = ChipAt(address);
    if (chip == nullptr)
    {
        return nullptr;
    }
    // Layouts count from the start of their chip, not from the start of the whole flash.
    const std::uint32_t offset = address % kChipBytes;
    for (const device::FlashSector& s : chip->sectors)
    {
        // Subtracting after the first test avoids computing start + size, which could wrap.
        if (offset >= s.start && offset - s.start < s.size)
        {
            return &s;
        }
    }
    return nullptr;
}

std::uint32_t CDeviceModel::SectorSizeAt(std::uint32_t address) const
{
    const device::FlashSector* s = SectorAt(address);
    return s != nullptr ? s->size : 0;
}

void CDeviceModel::ReadFlash(std::uint32_t address, std::span<std::uint8_t> out) const
{
    // The common case, all in one fitted chip, is one copy.
    if (!out.empty() && ChipAt(address) != nullptr &&
        address / kChipBytes == (address + out.size() - 1) / kChipBytes)
    {
        std::copy_n(m_state.flash.begin() + address, out.size(), out.begin());
        return;
    }
    // Ranges that cross chips or touch an absent one go byte by byte. A pending erase plays no
    // part in reads: its sector shows the old cells until Advance fills it.
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const std::uint32_t a = address + static_cast<std::uint32_t>(i);
        out[i] = ChipAt(a) != nullptr ? m_state.flash[a] : kErasedByte;
    }
}

void CDeviceModel::WriteFlash(std::uint32_t address, std::span<const std::uint8_t> data)
{
    bool changed = false;
    // 64 bits wide, so a range near the top of the address space does not wrap to a small end.
    const std::uint64_t end = std::uint64_t{address} + data.size();
    const bool oneChip = !data.empty() && ChipAt(address) != nullptr &&
                         address / kChipBytes == (end - 1) / kChipBytes;
    // Both ranges are half-open: a write that ends exactly at flashStart, or starts right after
    // the sector, does not touch the erase.
    const bool clearOfErase =
        !m_erase || end <= m_erase->flashStart || address >= m_erase->flashStart + m_erase->size;
    if (oneChip && clearOfErase)
    {
        // Eight cells at a time: this is the hot path of every flash write.
        std::uint8_t* cells = m_state.flash.data() + address;
        // Collects the bits a write really clears, those set in the cell and zero in the data.
        // Cell 0xF0 with data 0x3C becomes 0x30 and adds 0xC0 here; data 0xFF adds nothing.
        std::uint64_t differ = 0;
        std::size_t i = 0;
        for (; i + 8 <= data.size(); i += 8)
        {
            std::uint64_t cell = 0, in = 0;
            // memcpy because neither address need be aligned to 8. AND works on each byte
            // separately, so the host's byte order does not matter.
            std::memcpy(&cell, cells + i, 8);
            std::memcpy(&in, data.data() + i, 8);
            differ |= cell & ~in;
            cell &= in;
            std::memcpy(cells + i, &cell, 8);
        }
        for (; i < data.size(); ++i)
        {
            differ |= cells[i] & ~data[i];
            cells[i] &= data[i];
        }
        // One step per call however many cells changed, and none if the write left them all as
        // they were.
        m_generation += differ != 0 ? 1 : 0;
        return;
    }
    // The slow path drops single bytes, those of an absent chip or of the sector under erase, and
    // still stores their neighbours.
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        const std::uint32_t a = address + static_cast<std::uint32_t>(i);
        if (ChipAt(a) == nullptr)
        {
            continue;
        }
        // A sector being erased does not take data.
        if (m_erase && a >= m_erase->flashStart && a - m_erase->flashStart < m_erase->size)
        {
            continue;
        }
        const std::uint8_t cell = m_state.flash[a] & data[i];
        changed |= cell != m_state.flash[a];
        m_state.flash[a] = cell;
    }
    if (changed)
    {
        ++m_generation;
    }
}

bool CDeviceModel::StartErase(std::uint32_t address, Clock::time_point now,
                              Clock::duration duration, bool neverCompletes)
{
    // Settles an erase that is already due, which would otherwise make the test below refuse the
    // new one.
    Advance(now);
    const device::FlashSector* s = SectorAt(address);
    // Only one erase can be pending across both chips, so a second request is refused as well.
    if (s == nullptr || m_erase)
    {
        return false;
    }
    // Integer division rounds down to the chip's base: 0x412345 gives 0x400000. The sector start
    // is added to it to get a flash address.
    const std::uint32_t chipBase = address / kChipBytes * kChipBytes;
    m_erase = PendingErase{chipBase + s->start, s->size, now + duration, neverCompletes};
    // With a zero duration the erase completes here, before the caller gets its answer.
    Advance(now);
    return true;
}

bool CDeviceModel::Advance(Clock::time_point now)
{
    if (!m_erase || m_erase->neverCompletes || now < m_erase->deadline)
    {
        return false;
    }
    auto first = m_state.flash.begin() + m_erase->flashStart;
    std::fill(first, first + m_erase->size, kErasedByte);
    m_erase.reset();
    ++m_generation;
    return true;
}

bool CDeviceModel::IsBusy(Clock::time_point now) const
{
    // Says nothing about the cells: once the deadline passes this is false, yet the sector keeps
    // its old data until Advance runs.
    return m_erase && (m_erase->neverCompletes || now < m_erase->deadline);
}

std::optional<Clock::time_point> CDeviceModel::EraseDeadline() const
{
    // An erase that never completes gives no deadline either, so a caller has no time to wait for.
    if (!m_erase || m_erase->neverCompletes)
    {
        return std::nullopt;
    }
    return m_erase->deadline;
}

bool CDeviceModel::ReadSram(std::uint32_t address, std::span<std::uint8_t> out) const
{
    bool inside = true;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const auto offset = SramOffset(address + static_cast<std::uint32_t>(i));
        inside &= offset.has_value();
        // Goes on after a byte outside the windows, so out is always filled completely.
        out[i] = offset ? m_state.sram[*offset] : kErasedByte;
    }
    return inside;
}

bool CDeviceModel::WriteSram(std::uint32_t address, std::span<const std::uint8_t> data)
{
    bool inside = true;
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        const auto offset = SramOffset(address + static_cast<std::uint32_t>(i));
        inside &= offset.has_value();
        if (offset)
        {
            m_state.sram[*offset] = data[i];
        }
    }
    // Old and new bytes are not compared, so writing equal data raises the generation too.
    ++m_generation;
    return inside;
}

void CDeviceModel::StoreEraseCounter(std::uint32_t value)
{
    m_state.eraseCounter = value;
    ++m_generation;
}

void CDeviceModel::SetRomMode(std::uint8_t mode)
{
    m_state.romMode = mode;
    ++m_generation;
}

} // namespace tavrin::emu
