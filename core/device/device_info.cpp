// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tavrin::device
{

namespace
{

// Turns an identity reply into the fields of a device record. Versions, modes and capacities sit
// at fixed offsets and are fetched through this bounds check, which yields 0 past the end. The
// three names follow as packed strings, so they must be taken in order, each starting where the
// one before ended.
std::uint8_t ByteAt(std::span<const std::uint8_t> reply, std::size_t index)
{
    return index < reply.size() ? reply[index] : 0;
}

void FormatVersion(InfoText& field, std::span<const std::uint8_t> reply, std::size_t offset,
                   bool fpgaForm)
{
    field.fill(0);
    const unsigned b0 = ByteAt(reply, offset);
    const unsigned b1 = ByteAt(reply, offset + 1);
    const unsigned b2 = ByteAt(reply, offset + 2);
    const unsigned b3 = ByteAt(reply, offset + 3);
    // Bytes 1, 2, 3, 0x41 give "01.02.03.A", or "01.02.03.V41" in the FPGA form. A last byte of 0
    // ends the plain form after its third dot.
    if (fpgaForm)
        std::snprintf(field.data(), field.size(), "%.2X.%.2X.%.2X.V%.2X", b0, b1, b2, b3);
    else
        std::snprintf(field.data(), field.size(), "%.2X.%.2X.%.2X.%c", b0, b1, b2,
                      static_cast<int>(b3));
}

// Copies the terminated string at cursor into field, cut to fit with its terminator, and
// returns the cursor after the whole source string and its terminator.
std::size_t TakeName(InfoText& field, std::span<const std::uint8_t> reply, std::size_t cursor)
{
    field.fill(0);
    if (cursor >= reply.size())
        return cursor;
    const auto begin = reply.begin() + static_cast<std::ptrdiff_t>(cursor);
    const auto end = std::find(begin, reply.end(), std::uint8_t{0});
    const auto length = static_cast<std::size_t>(end - begin);
    // Stopping one short of the field size leaves the last zero of the fill as the terminator.
    std::memcpy(field.data(), &*begin, std::min(length, field.size() - 1));
    // The full source length counts, not the cut one, or the next name would begin inside this
    // one. Without a terminator the cursor lands past the reply, and the later names stay empty.
    return cursor + length + 1;
}

} // namespace

std::string_view TextOf(const InfoText& text)
{
    const auto end = std::find(text.begin(), text.end(), '\0');
    return std::string_view(text.data(), static_cast<std::size_t>(end - text.begin()));
}

void DecodeIdentityReply(std::span<const std::uint8_t> reply, DeviceInfoRecord& record)
{
    FormatVersion(record.usbFirmwareVersion, reply, kIdentityUsbVersionOffset, false);
    FormatVersion(record.bootLoaderVersion, reply, kIdentityBootVersionOffset, false);
    FormatVersion(record.fpgaCoreVersion, reply, kIdentityFpgaVersionOffset, true);
    record.romModes = ByteAt(reply, kIdentityRomModesOffset);
    record.sramModes = ByteAt(reply, kIdentitySramModesOffset);
    record.romCapacityMbit = ByteAt(reply, kIdentityRomCapacityOffset);
    record.sramCapacityKbit =
        static_cast<std::uint16_t>(ByteAt(reply, kIdentitySramCapacityOffset) |
                                   (ByteAt(reply, kIdentitySramCapacityOffset + 1) << 8));
    std::size_t cursor = kIdentityNamesOffset;
    cursor = TakeName(record.usbChipName, reply, cursor);
    cursor = TakeName(record.fpgaChipName, reply, cursor);
    TakeName(record.memoryChipName, reply, cursor);
}

} // namespace tavrin::device
