// SPDX-License-Identifier: GPL-3.0-or-later
#include "qiro_app.h"
#include "ui/info_options.h"

// Ties the wx application class to a plain main: the macro tells wx how to create CQiroApp but
// defines no entry point, so main can pass the arguments and the usage text to WindowProgramMain
// and return its result.
wxIMPLEMENT_APP_NO_MAIN(tavrin::qiro::CQiroApp);

namespace
{

constexpr const char* kUsage = R"(Usage: qiro [/_TRACE_ | /_WIDETRACE_]
A service console for the Tavrin cartridge: each button sends one device command and prints
the raw answer. It also writes a ROM file into the flash with a read-back check, saves the
first 4 MiB of flash to a file and dumps the Save RAM. Without a switch only the harmless
buttons respond.

Switches (at the very start of the command line):
  /_TRACE_       debug mode: the boot loader button responds too
  /_WIDETRACE_   full debug mode: every button responds
)";

} // namespace

int main(int argc, char** argv)
{
    return tavrin::ui::WindowProgramMain(argc, argv, "qiro", kUsage);
}
