// SPDX-License-Identifier: GPL-3.0-or-later
#include "quorvel_app.h"
#include "ui/info_options.h"

// Registers the application class with wxWidgets but leaves out the macro's own main, so that the
// main below can pass the arguments, program name and usage text to WindowProgramMain, which
// answers --help and --version before wx starts.
wxIMPLEMENT_APP_NO_MAIN(quorvel::CQuorvelApp);

namespace
{

constexpr const char* kUsage = R"(Usage: quorvel [OPTION] [ROM...]
Builds the flash content of the Tavrin cartridge from SNES ROM files (one ROM, or the game menu
plus up to 25 ROMs), erases and writes it with an optional verify, backs up and restores the
games' Save RAM, and shows what the device reports about itself. ROM files named on the command
line go into the plan as Add takes them: one as a Single ROM, several after the game menu. A
second start brings the running window to the front and hands it its ROM files.
)";

} // namespace

int main(int argc, char** argv)
{
    return tavrin::ui::WindowProgramMain(argc, argv, "quorvel", kUsage);
}
