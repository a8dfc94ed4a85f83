// SPDX-License-Identifier: GPL-3.0-or-later
#include "text_output.h"

#include <algorithm>
#include <cstdio>

namespace tavrin::cli
{

// Reduces text of unknown bytes to printable ASCII, for plain output or as a JSON string, and
// joins messages with their reasons. PrintableLines splits at '\n' and passes each piece through
// PrintableText, which would otherwise replace the breaks too.
std::string PrintableText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        out += byte >= 0x20 && byte < 0x7F ? c : '?';
    }
    return out;
}

std::string PrintableLines(std::string_view text)
{
    std::string out;
    for (std::size_t start = 0; start <= text.size();)
    {
        // Without a further '\n', find returns npos, which min turns into the end of the text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        out += PrintableText(text.substr(start, end - start));
        if (end < text.size())
            out += '\n';
        start = end + 1;
    }
    return out;
}

std::string JsonQuote(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (byte >= 0x20 && byte < 0x7F)
        {
            out += c;
        }
        else
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
            out += escaped;
        }
    }
    out += '"';
    return out;
}

std::string WithReason(std::string_view message, std::string_view reason)
{
    std::string text(message);
    if (!reason.empty())
    {
        text += " (";
        text += reason;
        text += ")";
    }
    return text;
}

} // namespace tavrin::cli
