// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/info_options.h"

#include <cstdio>
#include <string>
#include <wx/app.h>

namespace tavrin::ui
{

// Scans the arguments in order and answers the first informational option found; failing that,
// wxEntry gets the arguments unchanged and its result becomes the exit code.
int WindowProgramMain(int argc, char** argv, std::string_view program, std::string_view usage)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        // What follows is not an option: "prog -- --help" starts the window program.
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h")
        {
            const std::string text = std::string(usage) +
                                     "\nOptions:\n"
                                     "  -h, --help     show this help and exit\n"
                                     "      --version  show the version and exit\n";
            std::fputs(text.c_str(), stdout);
            return 0;
        }
        if (arg == "--version")
        {
            const std::string line = std::string(program) + " " TAVRIN_VERSION "\n";
            std::fputs(line.c_str(), stdout);
            return 0;
        }
    }
    return wxEntry(argc, argv);
}

} // namespace tavrin::ui
