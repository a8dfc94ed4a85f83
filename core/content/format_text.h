// SPDX-License-Identifier: GPL-3.0-or-later
// printf-style formatting of the system's message texts into a std::string, checked by the
// compiler against the format.
#pragma once

#include <string>

namespace tavrin::content
{

__attribute__((format(printf, 1, 2))) std::string FormatText(const char* format, ...);

} // namespace tavrin::content
