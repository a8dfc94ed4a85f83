// SPDX-License-Identifier: GPL-3.0-or-later
#include "device_info_texts.h"

#include "device/device_link.h"

#include <string_view>

namespace quorvel
{

using tavrin::device::CDeviceLink;
using tavrin::device::DeviceInfoRecord;

namespace
{

// Turns a device's information record into the ten strings the page shows, with no window
// involved. ReadDeviceInfoTexts opens a link, fetches the record and closes the link, then passes
// the record, or a null one after a failure, to FormatDeviceInfo. WidestDeviceInfoTexts sends a
// made-up record through the same formatter, so a changed heading or unit also changes the
// measured widths. InitialDeviceInfoTexts stands apart with fixed strings.
std::string CapacityText(const char* head, int value, int pages, const char* unit)
{
    return std::string(head) + std::to_string(value) + " (" + std::to_string(pages) + " " + unit +
           ")";
}

// Bit i of the mask selects words[i], so 0x05 appends the first and third words. No separator is
// added here; any spacing or comma has to be part of the words.
template <std::size_t N>
std::string ModeWords(const char* head, std::uint8_t bits,
                      const std::array<std::string_view, N>& words)
{
    std::string text = head;
    for (std::size_t bit = 0; bit < N; ++bit)
    {
        if (bits & (1u << bit))
            text += words[bit];
    }
    return text + "End modes"; // bits 4-7 name nothing
}

} // namespace

// These strings differ from what FormatDeviceInfo gives for a null record, for instance in both
// mode lines, so the two cannot stand in for each other.
DeviceInfoTexts InitialDeviceInfoTexts()
{
    return {
        .romCapacity = "ROM Capacity (MBit): Unknown",
        .sramCapacity = "SaveRAM Capacity (KBit): Unknown",
        .eraseCounter = kUnknown,
        .sramModes = "Support SRAM modes: Unknown, Unknown",
        .romModes = "Static",
        .memoryChips = kUnknown,
        .usbChip = kUnknown,
        .usbFirmware = kUnknown,
        .fpgaChip = kUnknown,
        .fpgaCore = kUnknown,
    };
}

DeviceInfoTexts FormatDeviceInfo(const DeviceInfoRecord* record, const char* text)
{
    if (!record)
    {
        // The null test must come first, since building a std::string from a null pointer is
        // undefined. The text is used only without a record.
        const std::string t = text ? text : kUnknown;
        return {
            .romCapacity = "ROM Capacity (MBit): " + t,
            .sramCapacity = "SaveRAM Capacity (KBit): " + t,
            .eraseCounter = t,
            .sramModes = "Support SRAM modes: " + t + "...",
            .romModes = "Support ROM modes: " + t + "...",
            .memoryChips = t,
            .usbChip = t,
            .usbFirmware = t,
            .fpgaChip = t,
            .fpgaCore = t,
        };
    }
    const DeviceInfoRecord& r = *record;
    using tavrin::device::TextOf;
    // For example, 64 Mbit gives 128 ROM pages and 2048 Kbit gives 128 SRAM pages. The erase
    // counter is printed as signed, so 0xFFFFFFFF shows as -1.
    return {
        // A ROM page is 64 KiB (512 Kbit), a Save RAM page 2 KiB (16 Kbit, rounded down).
        .romCapacity = CapacityText("ROM Capacity (MBit): ", r.romCapacityMbit,
                                    r.romCapacityMbit * 2, "ROM Pages"),
        .sramCapacity = CapacityText("SaveRAM Capacity (KBit): ", r.sramCapacityKbit,
                                     r.sramCapacityKbit / 16, "SRAM Pages"),
        .eraseCounter = std::to_string(static_cast<std::int32_t>(r.eraseCounter)),
        .sramModes =
            ModeWords("Support SRAM modes: ", r.sramModes, tavrin::device::kSramModeLabels),
        .romModes = ModeWords("Support ROM modes: ", r.romModes, tavrin::device::kRomModeLabels),
        .memoryChips = std::string(CDeviceLink::GetChipName(r.chipId0)) + ", " +
                       CDeviceLink::GetChipName(r.chipId1) + ", " +
                       std::string(TextOf(r.memoryChipName)),
        .usbChip = std::string(TextOf(r.usbChipName)),
        .usbFirmware = std::string(TextOf(r.usbFirmwareVersion)),
        .fpgaChip = std::string(TextOf(r.fpgaChipName)),
        .fpgaCore = std::string(TextOf(r.fpgaCoreVersion)),
    };
}

DeviceInfoTexts ReadDeviceInfoTexts()
{
    CDeviceLink link;
    if (link.Open(false))
    {
        DeviceInfoRecord record;
        // The result is kept so that the link is closed after a failed query too, before any
        // formatting; the record is a local and outlives the link.
        const bool ok = link.QueryDeviceInfo(record);
        link.Close();
        return ok ? FormatDeviceInfo(&record, nullptr) : FormatDeviceInfo(nullptr, nullptr);
    }
    // Held by another operation of this program or by another program.
    if (CDeviceLink::IsBusy() || link.LastResult().failure == tavrin::device::DeviceFailure::Busy)
        return FormatDeviceInfo(nullptr, kDeviceBusy);
    // Any other failure to open shows as unknown, the same as a failed query.
    return FormatDeviceInfo(nullptr, nullptr);
}

// Numbers are chosen for their printed length: 65535 Kbit also gives a four-digit page count,
// 4095, and the minus sign makes the counter 11 characters long. Mode bits only ever append words,
// so setting all four gives the longest line.
DeviceInfoTexts WidestDeviceInfoTexts()
{
    DeviceInfoRecord r;
    r.romCapacityMbit = 255;
    r.sramCapacityKbit = 65535;
    r.eraseCounter = 0x80000000u; // "-2147483648"
    r.sramModes = 0x0F;
    r.romModes = 0x0F;
    r.chipId0 = tavrin::device::kChipIdM29DW323DT;
    r.chipId1 = tavrin::device::kChipIdM29DW323DT;
    // The list holds pointers of one type, so these five arrays must keep the same length.
    for (auto* field : {&r.usbFirmwareVersion, &r.fpgaCoreVersion, &r.usbChipName, &r.fpgaChipName,
                        &r.memoryChipName})
    {
        field->fill('W'); // the widest letter, 23 of them
        // The terminator is written after the fill, which would otherwise overwrite it.
        field->back() = '\0';
    }
    return FormatDeviceInfo(&r, nullptr);
}

} // namespace quorvel
