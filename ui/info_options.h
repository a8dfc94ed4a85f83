// SPDX-License-Identifier: GPL-3.0-or-later
// The main() of the window programs: --help and --version are answered before the toolkit
// starts, so that both work without a display (the manual pages are made from them at build).
#pragma once

#include <string_view>

namespace tavrin::ui
{

// With --help (-h) or --version before any "--": prints the usage (followed by those two
// options) or "<program> <version>" and returns 0. Otherwise runs the program's wxApp.
int WindowProgramMain(int argc, char** argv, std::string_view program, std::string_view usage);

} // namespace tavrin::ui
