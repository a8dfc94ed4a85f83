// SPDX-License-Identifier: GPL-3.0-or-later
// Text from outside (device replies, ROM headers) made safe for a terminal or a JSON document.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::cli
{

// Printable ASCII as it is; every other byte becomes '?'.
std::string PrintableText(std::string_view text);
// The same, keeping line breaks (a message that lists names, one a line).
std::string PrintableLines(std::string_view text);

// A JSON string literal with quotes. Bytes are taken as ISO-8859-1, so any input gives valid
// UTF-8 JSON.
std::string JsonQuote(std::string_view text);

// The layout version every --json output carries as its "format" member (docs/json.md): raised
// when a key is renamed, removed or changes meaning, not when one is added.
inline constexpr int kJsonFormat = 1;

// "Can't open file! (No such file or directory)": a message and the system's reason, if any.
std::string WithReason(std::string_view message, std::string_view reason);

} // namespace tavrin::cli
