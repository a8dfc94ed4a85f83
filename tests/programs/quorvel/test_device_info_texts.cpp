// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_link.h"
#include "device_info_texts.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace quorvel;
using tavrin::device::DeviceInfoRecord;

namespace
{

// Clears the whole field, then copies at most one character less than its size. A longer text is
// cut and the last byte stays zero, which strncpy alone would not ensure.
void SetText(tavrin::device::InfoText& field, const char* text)
{
    field.fill('\0');
    std::strncpy(field.data(), text, field.size() - 1);
}

// The base record for the tests below, which change one part at a time. The two chip ids differ,
// so swapped chips would show in the joined text.
DeviceInfoRecord SampleRecord()
{
    DeviceInfoRecord r;
    r.romCapacityMbit = 32;
    r.sramCapacityKbit = 256;
    r.eraseCounter = 7;
    // Bits 0 and 1 are set, which gives "Low ROM, High ROM". The zero Save RAM mask below names no
    // mode and leaves just "End modes".
    r.romModes = 0x03;
    r.sramModes = 0x00;
    r.chipId0 = tavrin::device::kChipIdM29DW323DT;
    r.chipId1 = tavrin::device::kChipIdM29DW323DB;
    SetText(r.memoryChipName, "K6X4008");
    SetText(r.usbChipName, "AT90USB162");
    SetText(r.usbFirmwareVersion, "1.2");
    SetText(r.fpgaChipName, "EP2C5");
    SetText(r.fpgaCoreVersion, "0.9");
    return r;
}

} // namespace

// Covers each field once with ordinary values. The pages are derived: 32 Mbit times 2 is 64 ROM
// pages, and 256 Kbit over 16 is 16 Save RAM pages. The chip line joins the names of the two ids
// with the record's own memory chip name.
TEST(DeviceInfoTexts, RecordFieldsInTheirFormats)
{
    const auto record = SampleRecord();
    const auto t = FormatDeviceInfo(&record, nullptr);
    EXPECT_EQ(t.romCapacity, "ROM Capacity (MBit): 32 (64 ROM Pages)");
    EXPECT_EQ(t.sramCapacity, "SaveRAM Capacity (KBit): 256 (16 SRAM Pages)");
    EXPECT_EQ(t.eraseCounter, "7");
    EXPECT_EQ(t.sramModes, "Support SRAM modes: End modes");
    EXPECT_EQ(t.romModes, "Support ROM modes: Low ROM, High ROM, End modes");
    EXPECT_EQ(t.memoryChips, "M29DW323DT, M29DW323DB, K6X4008");
    EXPECT_EQ(t.usbChip, "AT90USB162");
    EXPECT_EQ(t.usbFirmware, "1.2");
    EXPECT_EQ(t.fpgaChip, "EP2C5");
    EXPECT_EQ(t.fpgaCore, "0.9");
}

// Each row changes the sample record in one way and names the one field to look at, so a failure
// points at a single formatting rule.
TEST(DeviceInfoTexts, NumbersAndBitsAtTheirEdges)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing. A
        // row that needed a capture would not convert to it.
        void (*change)(DeviceInfoRecord&);
        // A pointer to member, so that one loop can check a different field for each row.
        std::string DeviceInfoTexts::*field;
        const char* expected;
    };
    // Worked values: 40 Kbit over 16 is 2.5 and shows as 2 pages. The counter is printed as a
    // signed 32-bit number, so 0x80000000 becomes -2147483648 and 0xFFFFFFFF becomes -1. In the
    // masks, 0xFF names just the four low Save RAM bits, and 0x0C is bits 2 and 3 of the ROM
    // modes.
    const Case cases[] = {
        {"Save RAM pages round down", [](DeviceInfoRecord& r) { r.sramCapacityKbit = 40; },
         &DeviceInfoTexts::sramCapacity, "SaveRAM Capacity (KBit): 40 (2 SRAM Pages)"},
        {"64 Mbit", [](DeviceInfoRecord& r) { r.romCapacityMbit = 64; },
         &DeviceInfoTexts::romCapacity, "ROM Capacity (MBit): 64 (128 ROM Pages)"},
        {"counter top bit is a sign", [](DeviceInfoRecord& r) { r.eraseCounter = 0x80000000u; },
         &DeviceInfoTexts::eraseCounter, "-2147483648"},
        {"counter never stored", [](DeviceInfoRecord& r) { r.eraseCounter = 0xFFFFFFFFu; },
         &DeviceInfoTexts::eraseCounter, "-1"},
        {"all Save RAM modes, high bits name nothing",
         [](DeviceInfoRecord& r) { r.sramModes = 0xFF; }, &DeviceInfoTexts::sramModes,
         "Support SRAM modes: Low BSRAM, High BSRAM, Paged SRAM mem space, Occupancy right SRAM "
         "size, End modes"},
        {"ROM modes by bit", [](DeviceInfoRecord& r) { r.romModes = 0x0C; },
         &DeviceInfoTexts::romModes,
         "Support ROM modes: Paged ROM Space, Onboard MMC/SD, End modes"},
        {"unknown and missing chips",
         [](DeviceInfoRecord& r)
         {
             r.chipId0 = 0x1234;
             r.chipId1 = 0;
         },
         &DeviceInfoTexts::memoryChips, "<none>, <none>, K6X4008"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh record for each row, so that one row's change cannot carry over into the next.
        auto record = SampleRecord();
        c.change(record);
        EXPECT_EQ(FormatDeviceInfo(&record, nullptr).*c.field, c.expected);
    }
}

// With no record, the second argument supplies the text, and null stands for "Unknown". The
// capacity and mode lines keep their labels around it, and the mode lines also end in "...".
TEST(DeviceInfoTexts, WithoutARecordEveryFieldShowsTheOneText)
{
    // The cast gives the braced list a single element type. A bare nullptr beside a character
    // pointer would not compile here.
    for (const char* text : {static_cast<const char*>(nullptr), kDeviceBusy})
    {
        const std::string t = text ? text : "Unknown";
        const auto texts = FormatDeviceInfo(nullptr, text);
        EXPECT_EQ(texts.romCapacity, "ROM Capacity (MBit): " + t);
        EXPECT_EQ(texts.sramCapacity, "SaveRAM Capacity (KBit): " + t);
        EXPECT_EQ(texts.sramModes, "Support SRAM modes: " + t + "...");
        EXPECT_EQ(texts.romModes, "Support ROM modes: " + t + "...");
        for (const auto* field : {&texts.eraseCounter, &texts.memoryChips, &texts.usbChip,
                                  &texts.usbFirmware, &texts.fpgaChip, &texts.fpgaCore})
            EXPECT_EQ(*field, t);
    }
}

// These are the texts before any read. They are not the same as a failed read: the Save RAM modes
// say "Unknown" twice without dots, and the ROM modes say "Static".
TEST(DeviceInfoTexts, InitialTexts)
{
    const auto t = InitialDeviceInfoTexts();
    EXPECT_EQ(t.romCapacity, "ROM Capacity (MBit): Unknown");
    EXPECT_EQ(t.sramCapacity, "SaveRAM Capacity (KBit): Unknown");
    EXPECT_EQ(t.sramModes, "Support SRAM modes: Unknown, Unknown");
    EXPECT_EQ(t.romModes, "Static");
    for (const auto* field :
         {&t.eraseCounter, &t.memoryChips, &t.usbChip, &t.usbFirmware, &t.fpgaChip, &t.fpgaCore})
        EXPECT_EQ(*field, "Unknown");
}

// Three reads in order: no device, a device held by another link, and a device that opens but
// stays silent. The first and last give the same text, and just the held one says busy.
TEST(DeviceInfoTexts, ReadingTellsAMissingDeviceFromABusyOne)
{
    tavrin::testing::TempDir root;
    // The read takes no arguments, so the settings steer it. The new directory holds no device
    // until the peer is made.
    tavrin::testing::ScopedSetting dir(tavrin::settings::kDeviceDir, root.Path().string());
    // The silent device below must fail its query quickly.
    tavrin::testing::ScopedSetting timeout(tavrin::settings::kReadTimeoutMs, "200");
    EXPECT_EQ(ReadDeviceInfoTexts().usbChip, "Unknown");

    tavrin::testing::ScriptedPeer peer(root.Path());
    tavrin::device::CDeviceLink holder;
    ASSERT_TRUE(holder.Open(false));
    const auto busy = ReadDeviceInfoTexts();
    EXPECT_EQ(busy.romCapacity, "ROM Capacity (MBit): Device busy");
    EXPECT_EQ(busy.fpgaCore, "Device busy");
    // Frees the device so that the next read gets past opening and fails at the query instead.
    holder.Close();

    // A device that opens but does not answer the query: "Unknown", not an empty record.
    const auto silent = ReadDeviceInfoTexts();
    EXPECT_EQ(silent.romCapacity, "ROM Capacity (MBit): Unknown");
    // The read that timed out must also have closed its link, or later reads would report a busy
    // device.
    EXPECT_FALSE(tavrin::device::CDeviceLink::IsBusy());
}
