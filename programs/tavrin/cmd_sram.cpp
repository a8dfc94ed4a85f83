// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin sram-read and tavrin sram-write: one game's Save RAM, or the whole Save RAM, into an
// .srm file or back from one, through the transfer of Quorvel's Backups page.
#include "backups/sram_selection.h"
#include "backups/sram_transfer.h"
#include "command.h"
#include "content/latin1.h"
#include "games_listing.h"
#include "settings/settings.h"
#include "terminal_sink.h"
#include "text_output.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>

namespace tavrin::cli
{

namespace
{

// Copies Save RAM between the device and a file; both commands run the same function and differ in
// direction, name and texts. The arguments are checked before the device is opened. The listing
// then read from the device supplies the capacity and the chosen game's item, and these give the
// address range to transfer. A write also has its file checked against the size of that range
// before the transfer starts. Listing and transfer work on the same CommandDevice, whose session
// stays held between them.
const char* const kReadUsage =
    "Usage: tavrin sram-read (--game N | --all) [--verify] [--quiet] [--device PATH] FILE\n"
    "\n"
    "Reads the Save RAM of game N (numbered from 1 as tavrin games lists them), or with --all\n"
    "the device's whole Save RAM, into FILE: a plain image of the pages, no header (.srm). The\n"
    "file is replaced only once every page was read and written, so a failed read leaves an\n"
    "earlier file of that name as it was.\n"
    "Progress goes to standard error: on a terminal one line redrawn in place (bytes done of\n"
    "the total, rate, time left), otherwise a line as the transfer starts and one for each\n"
    "tenth of it.\n"
    "\n"
    "Options:\n"
    "  --game N        the game's Save RAM\n"
    "  --all           all memory content\n"
    "  --verify        read every page twice; a difference fails the read and no file is\n"
    "                  written\n"
    "  --quiet         print only errors: no progress, no closing line\n"
    "  --device PATH   use this device: a device folder, its name in the device root or a\n"
    "                  USB path such as usb:1-4.2 (default: the first device found)\n"
    "\n"
    "Exit status: 0 read, 1 no device, device busy, no such game, no size or a failed read,\n"
    "2 usage error.\n";

const char* const kWriteUsage =
    "Usage: tavrin sram-write (--game N | --all) [--verify] [--quiet] [--device PATH] FILE\n"
    "\n"
    "Writes FILE into the Save RAM of game N (numbered from 1 as tavrin games lists them), or\n"
    "with --all into the device's whole Save RAM, page by page. The file must not be empty nor\n"
    "larger than the Save RAM it goes to; a shorter file is padded with 0x00.\n"
    "Progress goes to standard error: on a terminal one line redrawn in place (bytes done of\n"
    "the total, rate, time left), otherwise a line as the transfer starts and one for each\n"
    "tenth of it.\n"
    "\n"
    "Options:\n"
    "  --game N        the game's Save RAM\n"
    "  --all           all memory content\n"
    "  --verify        read every page back and compare it\n"
    "  --quiet         print only errors: no progress, no closing line\n"
    "  --device PATH   use this device: a device folder, its name in the device root or a\n"
    "                  USB path such as usb:1-4.2 (default: the first device found)\n"
    "\n"
    "Exit status: 0 written, 1 no device, device busy, no such game, a refused file or a failed\n"
    "write, 2 usage error.\n";

// After a successful TakeSramArgs exactly one selection is set: either all is true and game is 0,
// or all is false and game is at least 1.
struct SramArgs
{
    bool all = false;
    unsigned game = 0; // from 1
    std::filesystem::path file;
    std::optional<std::string> device;
};

// --game N or --all, and one FILE; a usage message when they are not right.
std::string TakeSramArgs(ArgList& args, SramArgs& out)
{
    // The options are taken first because TakePositionals empties the list and reports any dashed
    // argument still in it. For the same reason the caller has to take its own flags before this
    // call.
    out.all = args.TakeFlag("--all");
    const auto game = args.TakeOption("--game");
    const auto devicePath = args.TakeOption("--device");
    const auto positionals = args.TakePositionals();
    if (!args.Error().empty())
        return args.Error();
    // The two sides are equal in just the two wrong cases: both given (true and true) or neither
    // given (false and false).
    if (out.all == game.has_value())
        return "give either --game N or --all";
    if (game)
    {
        // The whole text must be the number. "3x" parses as 3 but stops at the x, so at differs
        // from end; an empty value, a sign or a number too large for unsigned sets ec. 0 parses
        // and is refused separately, as games count from 1.
        const char* end = game->data() + game->size();
        const auto [at, ec] = std::from_chars(game->data(), end, out.game);
        if (ec != std::errc() || at != end || out.game == 0)
            return "--game takes a game number from 1";
    }
    if (positionals.size() != 1)
        return positionals.empty() ? "no FILE given" : "unexpected argument " + positionals[1];
    out.file = positionals[0];
    out.device = devicePath;
    return {};
}

// Shared body of both commands. The command name is used as the prefix of the messages, and the
// steps that can refuse the request all come before TransferThreadProc, so a refusal leaves both
// the Save RAM and the file as they were.
int RunTransfer(const std::string& command, ArgList& args, backups::Direction direction)
{
    const bool verify = args.TakeFlag("--verify");
    const bool quiet = args.TakeFlag("--quiet");
    SramArgs sram;
    if (const std::string usage = TakeSramArgs(args, sram); !usage.empty())
        return UsageError(command, usage);

    // Lives until the function returns, so the device that was listed is still held when its Save
    // RAM is transferred.
    CommandDevice device;
    if (const int status = device.Open(command, sram.device); status != kExitOk)
        return status;
    DeviceListing listing;
    if (const int status = ReadListing(command, device, listing); status != kExitOk)
        return status;
    // Stays empty with --all; SelectionRange gets the flag and the item together and needs the
    // item only for a single game.
    std::optional<std::uint32_t> item;
    if (!sram.all)
    {
        // Checked only for a single game: with --all no game has to be looked up. Incomplete or
        // erased content is named as the reason here, instead of ending in "no game N" below.
        const backups::ContentKind kind = listing.content.kind;
        if (kind == backups::ContentKind::Incomplete || kind == backups::ContentKind::Erased)
            return CommandFailure(command, std::string("Device content: ") + ContentKindText(kind));
        // N is the game's entry in the menu, as write and the menu number them.
        const auto& offered = listing.content;
        // Compares the entry number, not the position in the vector, because games without Save
        // RAM are kept in a list of their own. If game 2 has none, game 3 can be the second
        // element of games.
        const auto byEntry = [&](const backups::GameEntry& g) { return g.entry == sram.game; };
        const auto game = std::find_if(offered.games.begin(), offered.games.end(), byEntry);
        // Looks in the second list only to give a better message: the number exists in the menu,
        // but its game has nothing to transfer.
        if (offered.listed && game == offered.games.end())
        {
            const auto other =
                std::find_if(offered.withoutSaveRam.begin(), offered.withoutSaveRam.end(), byEntry);
            if (other != offered.withoutSaveRam.end())
                return CommandFailure(command,
                                      "game " + std::to_string(sram.game) + " (" +
                                          PrintableText(content::Utf8ToLatin1(other->title)) +
                                          ") has no Save RAM");
        }
        // Also covers a device without a games list, where no number can be matched. Past this
        // check the iterator points to a game and may be dereferenced.
        if (!offered.listed || game == offered.games.end())
            return CommandFailure(command, "no game " + std::to_string(sram.game) +
                                               " on the device (see tavrin games)");
        item = game->itemValue;
    }
    const backups::SramRange range =
        backups::SelectionRange(sram.all, listing.sramCapacityKbit, item);
    // Stops an empty range before the transfer, so a read does not replace an existing file with
    // an empty one.
    if (range.dataKB == 0)
        return CommandFailure(command, "no Save RAM to transfer (data size 0 KiB)");

    const std::string name = sram.file.filename().string();
    // Only a write depends on the size of an existing file. The check needs the range, hence its
    // place after SelectionRange, and a refused file stops the command before any page is written.
    if (direction == backups::Direction::Write)
    {
        if (const auto refusal =
                backups::CheckFileForWrite(backups::ProbeFileSize(sram.file), range.dataKB, name))
            return CommandFailure(command, sram.file.string() + ": " + *refusal);
    }

    const backups::TransferRequest request{direction,      verify,    range.dataKB,
                                           range.sramAddr, sram.file, name};
    // Progress goes to standard error, which leaves standard output with just the closing line
    // printed below.
    TerminalSink sink(stderr, {.commandReportsResult = true, .quiet = quiet});
    // Starts as Running because the transfer is called directly on this thread. Unlike tavrin
    // write, this command sets up no StopSignals around the state.
    runner::RunStateWord state{runner::RunState::Running};
    const int result = backups::TransferThreadProc(request, sink, state, &device.session);
    // Called before the result is looked at, so that progress output is ended before either the
    // failure message or the closing line is printed.
    sink.Finish();
    if (result != 0)
        // The message names only the file's name; the path tells which file was meant.
        return CommandFailure(command, sram.file.string() + ": " + OneLine(sink.LastAction()));
    // The address is padded to six hex digits: 0x2000 is printed as 0x002000.
    if (!quiet)
        std::printf("%s: %u KiB from 0x%.6X\n", sink.LastAction().c_str(), range.dataKB,
                    range.sramAddr);
    std::fflush(stdout);
    return kExitOk;
}

// The name passed on must equal the registered one, because UsageError puts it into the hint "Try
// 'tavrin sram-read --help'".
int RunSramRead(ArgList& args)
{
    return RunTransfer("sram-read", args, backups::Direction::Read);
}

int RunSramWrite(ArgList& args)
{
    return RunTransfer("sram-write", args, backups::Direction::Write);
}

const CommandRegistration kSramRead{
    Command{"sram-read", "read a game's Save RAM, or all of it, into an .srm file", kReadUsage,
            RunSramRead}};
const CommandRegistration kSramWrite{
    Command{"sram-write", "write an .srm file into a game's Save RAM, or all of it", kWriteUsage,
            RunSramWrite}};

} // namespace

} // namespace tavrin::cli
