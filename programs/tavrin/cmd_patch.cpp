// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin patch: the patched ROM as a file, for users who keep it so.
#include "command.h"
#include "files/replacing_file.h"
#include "rom/rom_header.h"
#include "rom/rom_source.h"
#include "text_output.h"

#include <iostream>

namespace tavrin::cli
{

namespace
{

// Applies a patch to a ROM and writes the result to a file. LoadRom takes both paths and does the
// reading and patching together, so RunPatch handles only the finished bytes. A file that cannot
// be read or a patch that is refused returns before the output is touched, and the write comes
// last from memory, which lets the output path be the ROM itself.
int RunPatch(ArgList& args)
{
    const auto out = args.TakeOption("-o");
    const auto files = args.TakePositionals();
    if (!args.Error().empty())
        return UsageError("patch", args.Error());
    // One check covers a missing -o, an empty name after it, and too few or too many files. The
    // order of the two files gives them their roles: ROM first, patch second.
    if (files.size() != 2 || !out || out->empty())
        return UsageError("patch", "give a ROM, a patch and -o OUT");

    const rom::LoadedRom patched = rom::LoadRom(files[0], files[1]);
    if (!patched.Ok())
    {
        // A failed open gets the system's reason added to a fixed message; other failures bring
        // their own text.
        std::cerr << "tavrin patch: " << files[0] << ": "
                  << (patched.CantOpen()
                          ? WithReason(rom::kCantOpenFileMessage, patched.OpenFailure())
                          : PrintableLines(patched.Error()))
                  << "\n";
        return kExitFailure;
    }
    std::string error;
    if (!files::WriteFileReplacing(*out, patched.Bytes(), error))
    {
        std::cerr << "tavrin patch: " << *out << ": " << error << "\n";
        return kExitFailure;
    }
    std::cout << *out << ": " << patched.Bytes().size() << " bytes written\n";
    return kExitOk;
}

const CommandRegistration kPatch{Command{
    "patch", "apply an IPS, BPS or UPS patch to a ROM and write the result to a file",
    "Usage: tavrin patch ROM PATCH -o OUT\n"
    "\n"
    "Applies PATCH (IPS, BPS or UPS, told by its first bytes) to ROM (a file, an archive\n"
    "holding one ROM, or ARCHIVE:MEMBER) and writes the patched ROM to OUT. OUT is replaced\n"
    "only once the new file is complete, so OUT may be the ROM itself. BPS and UPS patches\n"
    "for another ROM are refused, naming the CRC32 they expect and the one found.\n"
    "\n"
    "Exit status: 0 written, 1 a file that cannot be read, a refused patch or a failed write,\n"
    "2 usage error.\n",
    RunPatch}};

} // namespace

} // namespace tavrin::cli
