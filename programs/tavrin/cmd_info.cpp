// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin info: what the device reports about itself.
#include "backups/device_games.h"
#include "command.h"
#include "device/device_link.h"
#include "device/socket_bus.h"
#include "settings/settings.h"
#include "text_output.h"

#include <cstdio>
#include <iostream>
#include <sstream>

namespace tavrin::cli
{

namespace
{

using device::CDeviceLink;
using device::DeviceInfoRecord;
using device::TextOf;

// Reads the device's identity record and the kind of content in its flash, then prints both as
// labelled rows or as one JSON object. RunInfo does the device work within one open link and
// closes it before printing. PrintText and PrintJson receive just the folder path, the record and
// the content kind. Both take their mode names from ModeNames, so the two outputs agree on them.
constexpr unsigned kRomPagesPerMbit = 2;  // a ROM page is 64 KiB
// A Save RAM page is larger than the Kbit it is counted in, so this constant divides, while the
// ROM constant multiplies.
constexpr unsigned kSramKbitPerPage = 16; // a Save RAM page is 2 KiB

const char* const kUsage =
    "Usage: tavrin info [--json] [--device PATH]\n"
    "\n"
    "Shows what the device reports about itself: flash and Save RAM capacities, supported ROM\n"
    "and Save RAM modes, flash chips, erase counter, and the names and versions of its parts,\n"
    "and what its flash holds: a game menu, a single game, erased flash, or the content of a\n"
    "write that did not finish.\n"
    "\n"
    "Options:\n"
    "  --json          print the record as one JSON object\n"
    "  --device PATH   use this device: a device folder, its name in the device root or a\n"
    "                  USB path such as usb:1-4.2 (default: the first device found)\n"
    "\n"
    "Exit status: 0 success, 1 no device, device busy or no answer, 2 usage error.\n";

// The words of the set bits 0-3, without their trailing ", ".
template <std::size_t N>
std::vector<std::string> ModeNames(std::uint8_t modes,
                                   const std::array<std::string_view, N>& labels)
{
    std::vector<std::string> names;
    // The table's length sets how many bits are looked at. A value of 0x05 gives labels 0 and 2; a
    // bit beyond the table gets no name and shows up only in the number printed beside the names.
    for (std::size_t bit = 0; bit < N; ++bit)
    {
        if (modes & (1u << bit))
        {
            // The view is a local copy, so cutting its suffix leaves the shared table as it is.
            // Without the cut, the separators added by PrintText would double up and the JSON
            // names would end in a comma.
            std::string_view label = labels[bit];
            if (label.ends_with(", "))
                label.remove_suffix(2);
            names.emplace_back(label);
        }
    }
    return names;
}

// The digit count is a minimum: Hex(5, 2) gives "0x05", while Hex(0x1234, 2) keeps all four
// digits. The '*' in the format takes its width from the argument before the value, so their order
// matters.
std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

void PrintText(const std::string& device, const DeviceInfoRecord& info,
               backups::ContentKind content)
{
    // Puts the raw byte first and the names after it: 0x05 with names A and B reads "0x05 A, B".
    // With no names the hex value stands alone.
    auto modes = [](std::uint8_t value, const std::vector<std::string>& names)
    {
        std::string text = Hex(value, 2);
        for (std::size_t i = 0; i < names.size(); ++i)
            text += (i == 0 ? " " : ", ") + names[i];
        return text;
    };
    auto row = [](const char* label, const std::string& value)
    { std::printf("%-22s %s\n", label, value.c_str()); };
    auto text = [](const device::InfoText& field) { return PrintableText(TextOf(field)); };
    row("Device:", PrintableText(device));
    // Each Mbit is 128 KiB, which is two 64 KiB pages, so 32 Mbit is shown as 64 ROM pages.
    row("ROM capacity:", std::to_string(info.romCapacityMbit) + " Mbit (" +
                             std::to_string(info.romCapacityMbit * kRomPagesPerMbit) +
                             " ROM pages)");
    // Integer division: 2048 Kbit gives 128 pages, and a remainder smaller than a page would be
    // dropped.
    row("Save RAM capacity:", std::to_string(info.sramCapacityKbit) + " Kbit (" +
                                  std::to_string(info.sramCapacityKbit / kSramKbitPerPage) +
                                  " SRAM pages)");
    row("ROM modes:", modes(info.romModes, ModeNames(info.romModes, device::kRomModeLabels)));
    row("Save RAM modes:",
        modes(info.sramModes, ModeNames(info.sramModes, device::kSramModeLabels)));
    row("Flash chip 0:", Hex(info.chipId0, 4) + " " + CDeviceLink::GetChipName(info.chipId0));
    row("Flash chip 1:", Hex(info.chipId1, 4) + " " + CDeviceLink::GetChipName(info.chipId1));
    row("Erase counter:", std::to_string(info.eraseCounter));
    row("USB chip:", text(info.usbChipName));
    row("USB firmware version:", text(info.usbFirmwareVersion));
    row("Boot loader version:", text(info.bootLoaderVersion));
    row("FPGA chip:", text(info.fpgaChipName));
    row("FPGA core version:", text(info.fpgaCoreVersion));
    row("Memory chip:", text(info.memoryChipName));
    row("Device content:", backups::ContentKindText(content));
}

// An empty vector gives "[]", so a device with no named modes still yields a valid array.
std::string JsonList(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : ", ") + JsonQuote(items[i]);
    return out + "]";
}

// Gives the plain numbers without page counts, in decimal where PrintText uses hex: a chip id
// shown there as 0x00FF is 255 here. Each mode byte is written beside its list of names, so bits
// without a name are not lost.
void PrintJson(const std::string& device, const DeviceInfoRecord& info,
               backups::ContentKind content)
{
    auto text = [](const device::InfoText& field) { return JsonQuote(TextOf(field)); };
    std::ostringstream out;
    out << "{\n"
        << "  \"format\": " << kJsonFormat << ",\n"
        << "  \"device\": " << JsonQuote(device) << ",\n"
        << "  \"romCapacityMbit\": " << unsigned{info.romCapacityMbit} << ",\n"
        << "  \"romModes\": " << unsigned{info.romModes} << ",\n"
        << "  \"romModeNames\": " << JsonList(ModeNames(info.romModes, device::kRomModeLabels))
        << ",\n"
        << "  \"sramModes\": " << unsigned{info.sramModes} << ",\n"
        << "  \"sramModeNames\": " << JsonList(ModeNames(info.sramModes, device::kSramModeLabels))
        << ",\n"
        << "  \"sramCapacityKbit\": " << info.sramCapacityKbit << ",\n"
        << "  \"chipId0\": " << info.chipId0 << ",\n"
        << "  \"chipName0\": " << JsonQuote(CDeviceLink::GetChipName(info.chipId0)) << ",\n"
        << "  \"chipId1\": " << info.chipId1 << ",\n"
        << "  \"chipName1\": " << JsonQuote(CDeviceLink::GetChipName(info.chipId1)) << ",\n"
        << "  \"eraseCounter\": " << info.eraseCounter << ",\n"
        << "  \"usbFirmwareVersion\": " << text(info.usbFirmwareVersion) << ",\n"
        << "  \"bootLoaderVersion\": " << text(info.bootLoaderVersion) << ",\n"
        << "  \"fpgaCoreVersion\": " << text(info.fpgaCoreVersion) << ",\n"
        << "  \"usbChipName\": " << text(info.usbChipName) << ",\n"
        << "  \"fpgaChipName\": " << text(info.fpgaChipName) << ",\n"
        << "  \"memoryChipName\": " << text(info.memoryChipName) << ",\n"
        << "  \"content\": " << JsonQuote(backups::ContentKindText(content)) << "\n"
        << "}\n";
    std::fputs(out.str().c_str(), stdout);
}

// Returns the exit status as well as writing the message, so a caller can report and leave in one
// return statement.
int Fail(const std::string& message)
{
    std::cerr << "tavrin info: " << message << "\n";
    return kExitFailure;
}

// Argument mistakes are reported before the device is opened, so a usage error does not depend on
// a device being present.
int RunInfo(ArgList& args)
{
    const bool json = args.TakeFlag("--json");
    const auto devicePath = args.TakeOption("--device");
    const auto extra = args.TakePositionals();
    if (!args.Error().empty())
        return UsageError("info", args.Error());
    if (!extra.empty())
        return UsageError("info", "unexpected argument " + extra.front());
    CommandDevice device;
    if (const int status = device.Open("info", devicePath); status != kExitOk)
        return status;
    CDeviceLink link(device.session);
    if (!link.Open(false))
        return Fail(DeviceFailureMessage(device.target.selector, link.LastResult()));
    DeviceInfoRecord info;
    const device::DeviceResult answer = link.TryQueryDeviceInfo(info);
    // Has to follow the identity query and precede Close: detection reads through the open link
    // and needs the flash size in bytes, taken from the capacity in the record. Without an answer
    // that capacity means nothing, so None fills the variable until the failure return below, and
    // is not printed.
    const backups::ContentKind content =
        answer
            ? backups::DetectContentKind(link, info.romCapacityMbit * backups::kFlashBytesPerMbit)
            : backups::ContentKind::None;
    link.Close();
    if (!answer)
        return Fail("the device did not answer the identity query (" + answer.Text() + ")");
    // Shows the path of the device that was actually opened, which is useful when no --device was
    // given; the open failure above names the selector instead.
    const std::string folder = device.session.Device().path;
    if (json)
        PrintJson(folder, info, content);
    else
        PrintText(folder, info, content);
    std::fflush(stdout);
    // The content kind does not affect the status: erased flash or an unfinished write is reported
    // as a successful answer, whereas tavrin games fails when it cannot list the content.
    return kExitOk;
}

// Registers the command through a namespace-scope object, so kUsage and RunInfo need no mention
// outside this anonymous namespace.
const CommandRegistration kInfo{
    Command{"info", "show what the device reports about itself", kUsage, RunInfo}};

} // namespace

} // namespace tavrin::cli
