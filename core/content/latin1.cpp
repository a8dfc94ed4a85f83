// SPDX-License-Identifier: GPL-3.0-or-later
#include "content/latin1.h"

#include <cstdint>

namespace tavrin::content
{

// Converts titles between ISO-8859-1 bytes and UTF-8 text, with no state kept between calls.
// Latin1ToUtf8 has an exact answer for any input, while Utf8ToLatin1 must check each sequence and
// puts '?' where a character needs more than one byte. ISO-8859-1 text survives the round trip
// unchanged.
std::string Latin1ToUtf8(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size());
    for (char ch : latin1)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
        {
            out += ch;
        }
        else
        {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Utf8ToLatin1(std::string_view utf8)
{
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size())
    {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 1;
        if (c >= 0xF0 && c <= 0xF4)
            length = 4;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3;
        else if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0x80)
            length = 0; // a stray continuation byte or an invalid lead byte

        bool valid = length != 0 && i + length <= utf8.size();
        // The mask keeps the lead byte's payload bits: 0xC3 0xA9 starts as 0xC3 & 0x1F = 3 and
        // ends as 3 << 6 | 0x29 = 0xE9.
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; valid && k < length; ++k)
        {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        if (!valid)
        {
            out += '?';
            // Skipping one byte only lets a valid character right after a broken sequence still be
            // decoded; a cut-off 0xE2 0x82 gives two '?'.
            ++i;
            continue;
        }
        out += code <= 0xFF ? static_cast<char>(code) : '?';
        i += length;
    }
    return out;
}

} // namespace tavrin::content
