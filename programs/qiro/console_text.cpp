// SPDX-License-Identifier: GPL-3.0-or-later
#include "console_text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace tavrin::qiro
{
namespace
{

// The pointer box has always parsed into a signed 32-bit value: larger values saturate.
constexpr std::uint64_t kPointerMax = 0x7FFFFFFF;
// Magnitude of the lowest signed 32-bit value, one more than kPointerMax, so "-80000000" is still
// exact while "80000000" already saturates.
constexpr std::uint64_t kPointerMinMagnitude = 0x80000000;

// The value of one hexadecimal digit, or -1 for any other character; ParsePointerText uses the -1
// to find where the number ends.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// printf-style, checked by the compiler against each literal format.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...)
{
    // Every expanded text must stay below 128 characters, because vsnprintf returns the length of
    // the full text, not of the part it stored.
    char text[128];
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

} // namespace

std::uint32_t ParsePointerText(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    // "0x" counts as a prefix only when a hexadecimal digit follows it.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigit(text[i + 2]) >= 0)
        i += 2;

    std::uint64_t magnitude = 0;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i)
    {
        magnitude = magnitude * 16 + static_cast<std::uint64_t>(HexDigit(text[i]));
        // Clamping after each digit keeps the next step at or below 0x80000001 * 16 + 15, which
        // fits in 64 bits, and the result stays above both limits however many digits follow.
        if (magnitude > kPointerMinMagnitude)
            magnitude = kPointerMinMagnitude + 1; // saturated; keeps the value from overflowing
    }

    if (!negative)
        return static_cast<std::uint32_t>(magnitude > kPointerMax ? kPointerMax : magnitude);
    // "-80000000" and anything lower end here as 0x80000000.
    if (magnitude >= kPointerMinMagnitude)
        return static_cast<std::uint32_t>(kPointerMinMagnitude);
    // Two's complement by subtraction: "-1" gives 0x100000000 - 1 = 0xFFFFFFFF. For "-0" the
    // difference needs 33 bits and the cast brings it back to 0.
    return static_cast<std::uint32_t>(0x100000000ULL - magnitude) & 0xFFFFFFFFu;
}

std::string FormatPointer(std::uint32_t pointer)
{
    return Format("%.8X", static_cast<unsigned>(pointer));
}

std::string FormatByteDump(std::span<const std::uint8_t> bytes)
{
    std::string text;
    // Each byte takes five characters, the closing blank included: 00 1F becomes "0x00 0x1F ".
    text.reserve(bytes.size() * 5);
    for (std::uint8_t b : bytes)
        text += Format("0x%.2X ", static_cast<unsigned>(b));
    return text;
}

std::string FormatSize(std::size_t count)
{
    // The precision is a minimum: 0x200 prints as 0x0200, while 0x10000 prints all five digits.
    return Format("Size:0x%.4X ", static_cast<unsigned>(count));
}

std::string FormatWrittenBytes(std::size_t count)
{
    return Format("Writen bytes: 0x%.4X ", static_cast<unsigned>(count));
}

std::string FormatLastNew(std::uint32_t word)
{
    return Format("Last<->New: 0x%.6X ", static_cast<unsigned>(word));
}

std::string FormatVerifyError(std::uint32_t address, std::uint32_t position, std::uint8_t fileByte,
                              std::uint8_t deviceByte)
{
    // Address 0, position 0x1F and bytes FF and 00 give "Error AT: 0x, pos 0x1F, FF!=00".
    return Format("Error AT: 0x%.X, pos 0x%.X, %.2X!=%.2X", static_cast<unsigned>(address),
                  static_cast<unsigned>(position), static_cast<unsigned>(fileByte),
                  static_cast<unsigned>(deviceByte));
}

std::string FormatWriteWithErrors(std::uint32_t errors)
{
    return Format("Write with errors, numbers of errors: 0x%.8X", static_cast<unsigned>(errors));
}

std::string FormatFirmwareAnswer(std::span<const std::uint8_t> reply)
{
    constexpr std::size_t kNameStart = 8;
    // A short reply is read as if zeros followed it, so missing version bytes print as 00.
    auto at = [&](std::size_t i) -> unsigned { return i < reply.size() ? reply[i] : 0u; };
    // A zero byte ends the text, as the character fields always did.
    auto character = [&](std::size_t i) { return at(i) ? std::string(1, char(at(i))) : ""; };

    // The name runs to the first zero byte or the end of the reply, and a 0x01 byte in it stands
    // for a blank.
    std::string name;
    for (std::size_t i = kNameStart; i < reply.size() && reply[i] != 0; ++i)
        name += reply[i] == 0x01 ? ' ' : static_cast<char>(reply[i]);

    // Bytes 01 02 03 61 print as "Firmware Ver: 01.02.03a"; bytes 4 to 7 follow the same pattern
    // for the boot loader.
    return Format("Firmware Ver: %.2X.%.2X.%.2X", at(0), at(1), at(2)) + character(3) +
           Format(" Bootloader Ver: %.2X.%.2X.%.2X", at(4), at(5), at(6)) + character(7) +
           " Crystal Name: " + name;
}

std::string FormatDownloadFailed(std::uint32_t address)
{
    return Format("Download failed at 0x%.6X, the file was not written!",
                  static_cast<unsigned>(address));
}

} // namespace tavrin::qiro
