// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin games: the games the device's content offers for a Save RAM backup, with where each
// game's Save RAM lies.
#include "backups/sram_selection.h"
#include "command.h"
#include "content/latin1.h"
#include "device/device_link.h"
#include "games_listing.h"
#include "settings/settings.h"
#include "text_output.h"

#include <cstdio>
#include <iostream>
#include <sstream>

namespace tavrin::cli
{

// Lists the games in the device's content, with the Save RAM range of each, as a text table or one
// JSON object. RunGames parses the arguments, opens a CommandDevice and has ReadListing fill a
// DeviceListing over a link. PrintText or PrintJson then works from that record alone, after the
// link is closed. CommandFailure and ReadListing stand outside the anonymous namespace and take
// the command's name, so another command can call them and report under its own name.
int CommandFailure(const std::string& command, const std::string& message)
{
    std::cerr << "tavrin " << command << ": " << message << "\n";
    return kExitFailure;
}

// The device must already be open, since the link is built on its session. The listing is complete
// only when kExitOk comes back: if the identity query fails, the content is already filled in but
// the capacity is not set.
int ReadListing(const std::string& command, CommandDevice& device, DeviceListing& listing)
{
    device::CDeviceLink link(device.session);
    if (!link.Open(false))
        return CommandFailure(command,
                              DeviceFailureMessage(device.target.selector, link.LastResult()));
    listing.content = backups::ReadDeviceGames(link);
    device::DeviceInfoRecord info;
    const device::DeviceResult answer = link.TryQueryDeviceInfo(info);
    // Closed before the answer is examined, so the failure return and the normal one both leave
    // the link closed.
    link.Close();
    // Without the identity nothing about the Save RAM is known: say so, not "0 KiB".
    if (!answer)
        return CommandFailure(command, "the device did not answer the identity query (" +
                                           answer.Text() + ")");
    listing.sramCapacityKbit = info.sramCapacityKbit;
    return kExitOk;
}

namespace
{

const char* const kUsage =
    "Usage: tavrin games [--json] [--device PATH]\n"
    "\n"
    "Lists the games the device's content offers for a Save RAM backup, as Quorvel's Backups\n"
    "page does: for menu content the games of the menu's games list that have Save RAM, for a\n"
    "single ROM its header title. Per game: its number for tavrin sram-read and sram-write\n"
    "(--game N), title, ROM mode byte, Save RAM slot, Save RAM size and first page address.\n"
    "An erased device and one whose last write did not finish list no game and say so.\n"
    "\n"
    "Options:\n"
    "  --json          print one JSON object\n"
    "  --device PATH   use this device: a device folder, its name in the device root or a\n"
    "                  USB path such as usb:1-4.2 (default: the first device found)\n"
    "\n"
    "Exit status: 0 listed, 1 no device, device busy or content that cannot be listed, 2 usage\n"
    "error.\n";

// Holds a reference to the entry, not a copy, so a Row must not outlive the DeviceListing it was
// made from.
struct Row
{
    const backups::GameEntry& game;
    backups::SramRange range;
};

// Keeps the order of content.games, which the merge in PrintText relies on. The range depends on
// the device's capacity as well as on the game's itemValue, so it is worked out here and not read
// from the entry.
std::vector<Row> Rows(const DeviceListing& listing)
{
    std::vector<Row> rows;
    for (const auto& game : listing.content.games)
        rows.push_back(
            {game, backups::SelectionRange(false, listing.sramCapacityKbit, game.itemValue)});
    return rows;
}

void PrintText(const DeviceListing& listing)
{
    std::printf("Device content: %s\n", ContentKindText(listing.content.kind));
    std::printf("Save RAM capacity: %u Kbit\n", unsigned{listing.sramCapacityKbit});
    if (!listing.content.listed)
    {
        std::printf("No games can be listed.\n");
        return;
    }
    // Checks both lists: with only games without Save RAM there is still a table to print, and the
    // same sentence then follows it at the end.
    if (listing.content.games.empty() && listing.content.withoutSaveRam.empty())
    {
        std::printf("No game with Save RAM.\n");
        return;
    }
    std::printf("%3s  %-22s  %-4s  %4s  %8s  %s\n", "#", "Title", "Mode", "Slot", "Save RAM",
                "First page");
    // Every menu entry by its number, the ones without Save RAM said so, in menu order.
    const std::vector<Row> rows = Rows(listing);
    // Merges two lists that must each be in ascending entry order. With games 1 and 3 and others
    // 2, the passes print 1 (1 < 2), then 2 (3 < 2 is false), then 3 because the others are used
    // up.
    auto games = rows.begin();
    auto others = listing.content.withoutSaveRam.begin();
    while (games != rows.end() || others != listing.content.withoutSaveRam.end())
    {
        // The end checks come before the comparison so that neither iterator is dereferenced past
        // its list. Once the games are used up the result is false and the remaining others
        // follow.
        const bool game = others == listing.content.withoutSaveRam.end() ||
                          (games != rows.end() && games->game.entry < others->entry);
        const backups::GameEntry& entry = game ? games->game : *others;
        const std::string title = PrintableText(content::Utf8ToLatin1(entry.title));
        // "%4u KiB" fills the same eight columns as the "Save RAM" heading. The row without Save
        // RAM puts "-" in the slot column and lets its words run on in place of size and address.
        if (game)
            std::printf("%3u  %-22s  0x%.2X  %4u  %4u KiB  0x%.6X\n", entry.entry, title.c_str(),
                        unsigned{entry.RomMode()}, unsigned{entry.SramSlot()}, games->range.dataKB,
                        games->range.sramAddr);
        else
            std::printf("%3u  %-22s  0x%.2X  %4s  no Save RAM\n", entry.entry, title.c_str(),
                        unsigned{entry.RomMode()}, "-");
        if (game)
            ++games;
        else
            ++others;
    }
    if (listing.content.games.empty())
        std::printf("No game with Save RAM.\n");
}

// Keeps the two lists as separate arrays instead of merging them; the "listed" field tells a
// reader whether an empty "games" array means no games or content that cannot be listed.
void PrintJson(const DeviceListing& listing)
{
    std::ostringstream out;
    out << "{\n"
        << "  \"format\": " << kJsonFormat << ",\n"
        << "  \"content\": " << JsonQuote(ContentKindText(listing.content.kind)) << ",\n"
        << "  \"listed\": " << (listing.content.listed ? "true" : "false") << ",\n"
        << "  \"sramCapacityKbit\": " << listing.sramCapacityKbit << ",\n"
        << "  \"games\": [";
    int n = 0;
    for (const Row& row : Rows(listing))
    {
        // The separator goes before each item, so no comma trails the last one. A count still at 0
        // after the loop closes the array as "[]" on the same line.
        out << (n++ == 0 ? "\n" : ",\n");
        // The unsigned{} around mode and slot matters: a stream writes a byte-sized integer as a
        // character, so 0x21 would come out as "!" instead of 33.
        out << "    {\"number\": " << row.game.entry
            << ", \"title\": " << JsonQuote(content::Utf8ToLatin1(row.game.title))
            << ", \"romMode\": " << unsigned{row.game.RomMode()}
            << ", \"sramSlot\": " << unsigned{row.game.SramSlot()}
            << ", \"sramKB\": " << row.range.dataKB
            << ", \"firstPageAddress\": " << row.range.sramAddr << "}";
    }
    out << (n == 0 ? "],\n" : "\n  ],\n") << "  \"withoutSaveRam\": [";
    n = 0;
    for (const backups::GameEntry& entry : listing.content.withoutSaveRam)
    {
        out << (n++ == 0 ? "\n" : ",\n");
        out << "    {\"number\": " << entry.entry
            << ", \"title\": " << JsonQuote(content::Utf8ToLatin1(entry.title))
            << ", \"romMode\": " << unsigned{entry.RomMode()} << "}";
    }
    out << (n == 0 ? "]\n" : "\n  ]\n") << "}\n";
    std::fputs(out.str().c_str(), stdout);
}

// Error() is checked once after the Take calls, so a mistake in any of them ends the command
// before the device is opened.
int RunGames(ArgList& args)
{
    const bool json = args.TakeFlag("--json");
    const auto devicePath = args.TakeOption("--device");
    const auto extra = args.TakePositionals();
    if (!args.Error().empty())
        return UsageError("games", args.Error());
    if (!extra.empty())
        return UsageError("games", "unexpected argument " + extra.front());
    CommandDevice device;
    if (const int status = device.Open("games", devicePath); status != kExitOk)
        return status;
    DeviceListing listing;
    if (const int status = ReadListing("games", device, listing); status != kExitOk)
        return status;
    if (json)
        PrintJson(listing);
    else
        PrintText(listing);
    std::fflush(stdout);
    // Output and exit status are separate: for content that cannot be listed, the text or a
    // complete JSON object with "listed": false is still printed, and the status is kExitFailure.
    return listing.content.listed ? kExitOk : kExitFailure;
}

// Constructed during static initialisation, before main runs, so RunGames must not be assumed to
// be called from within these functions; it is handed over here as a pointer.
const CommandRegistration kGames{Command{
    "games", "list the games on the device whose Save RAM can be backed up", kUsage, RunGames}};

} // namespace

} // namespace tavrin::cli
