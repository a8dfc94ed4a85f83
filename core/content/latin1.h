// SPDX-License-Identifier: GPL-3.0-or-later
// Titles leave the program as ISO-8859-1 bytes (the games list, the header); the plan holds them as
// UTF-8 text, as the grid and the terminal show them.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::content
{

// Each byte is one ISO-8859-1 character.
std::string Latin1ToUtf8(std::string_view latin1);

// Characters outside ISO-8859-1, and bytes that are not valid UTF-8, become '?'.
std::string Utf8ToLatin1(std::string_view utf8);

} // namespace tavrin::content
