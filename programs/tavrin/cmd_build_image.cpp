// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin build-image: the content image of a plan, built without a device.
#include "command.h"
#include "content/content_image.h"
#include "content_args.h"
#include "files/replacing_file.h"
#include "terminal_sink.h"
#include "text_output.h"

#include <charconv>
#include <cstdio>
#include <iostream>

namespace tavrin::cli
{

namespace
{

// The emulator's capacities, the default device.
constexpr unsigned kDefaultRomMbit = 64;
constexpr unsigned kDefaultSramKbit = 256;

const std::string kUsage =
    std::string(
        "Usage: tavrin build-image [OPTIONS] -o IMAGE ROM...\n"
        "\n"
        "Plans the ROM files as Quorvel's Constructor page does (the game menu in page 0 and up "
        "to\n"
        "25 games on 64 KiB pages, or one ROM alone), builds the content image and writes its\n"
        "content bytes to IMAGE. Prints the plan as the grid shows it and the games list written.\n"
        "No device is used: the capacities come from the options.\n"
        "\n"
        "Options:\n"
        "  -o, --output IMAGE\n"
        "                    the image file to write (replaced whole, never half-written)\n"
        "  --rom-mbit N      device flash in megabits, 1-255 (default 64)\n"
        "  --sram-kbit N     device Save RAM in kilobits, 0-65535 (default 256)\n"
        "  --json            print the plan, length, mode byte and games list as JSON\n") +
    kPlanOptionsUsage +
    "\n"
    "Exit status: 0 image written, 1 a refused ROM or a file error, 2 "
    "usage error.\n";

// An absent option succeeds and leaves the caller's default in value. Otherwise the whole text
// must be a number in range: "64k" fails because parsing stops at the k, "-1" because an unsigned
// parse takes no sign, and "300" against a maximum of 255. In that last case value already holds
// 300, so a caller must not use it after false.
bool ParseNumber(const std::optional<std::string>& text, unsigned min, unsigned max,
                 unsigned& value)
{
    if (!text)
        return true;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    return ec == std::errc() && end == text->data() + text->size() && value >= min && value <= max;
}

// Keeps the last text: a failed build's reason.
class LastTextSink : public TerminalSink
{
public:
    // Message only stores its text; RunBuildImage prints the last one itself, behind the command's
    // name.
    LastTextSink() : TerminalSink(stderr, {.redraw = 0, .quiet = true}) {}
    void Message(std::string_view text) override { lastText = text; }
    std::string lastText;
};

// Takes the options, plans the ROMs, builds the image in memory, writes it, and only then prints.
// A failure at any step returns before anything goes to standard output here, so a printed plan
// means that the image file was written.
int RunBuildImage(ArgList& args)
{
    const bool json = args.TakeFlag("--json");
    auto output = args.TakeOption("--output");
    // When both spellings are given, -o wins over --output.
    if (auto o = args.TakeOption("-o"))
        output = o;
    const auto romMbit = args.TakeOption("--rom-mbit");
    const auto sramKbit = args.TakeOption("--sram-kbit");
    PlanArgs planArgs;
    TakePlanOptions(args, planArgs);
    // Positionals are taken after the options, so that an option's value is not mistaken for a ROM
    // file. Errors from all the takes are then checked once.
    planArgs.roms = args.TakePositionals();
    if (!args.Error().empty())
        return UsageError("build-image", args.Error());
    if (!output)
        return UsageError("build-image", "no image file given (-o IMAGE)");
    unsigned mbit = kDefaultRomMbit;
    unsigned kbit = kDefaultSramKbit;
    // A flash of 0 Mbit would be refused later as if no device were found, which makes no sense
    // for a command that uses none.
    if (!ParseNumber(romMbit, 1, 255, mbit))
        return UsageError("build-image", "--rom-mbit takes a number from 1 to 255");
    if (!ParseNumber(sramKbit, 0, 65535, kbit))
        return UsageError("build-image", "--sram-kbit takes a number from 0 to 65535");

    // The page count is capped at kMaxDevicePages however large --rom-mbit is. The cast of kbit
    // loses nothing, as the range check above stops at 65535.
    const content::DeviceCapacity capacity{
        std::min<std::uint32_t>(mbit * content::kPagesPerMbit, content::kMaxDevicePages),
        static_cast<std::uint16_t>(kbit)};
    content::ContentPlan plan;
    if (const int status = BuildPlan("build-image", planArgs, capacity, plan); status != kExitOk)
        return status;

    content::PlanSnapshot snapshot;
    LastTextSink sink;
    content::ContentImage image;
    if (!image.Allocate())
    {
        std::cerr << "tavrin build-image: " << content::kMsgMemoryAllocation << "\n";
        return kExitFailure;
    }
    // MakeRom works on the snapshot that CollectRomItems fills and is skipped when that fails, so
    // sink.lastText is the reason from the step that stopped the build.
    if (!content::CollectRomItems(plan, snapshot, sink) || !content::MakeRom(snapshot, image, sink))
    {
        std::cerr << "tavrin build-image: " << PrintableText(sink.lastText) << "\n";
        return kExitFailure;
    }
    std::string error;
    if (!files::WriteFileReplacing(*output, image.Content(), error))
    {
        std::cerr << "tavrin build-image: " << error << "\n";
        return kExitFailure;
    }

    std::vector<content::GamesListRecord> games;
    // The list is read back from the finished image, not from the plan, so the output shows what
    // was really written. A list that can't be parsed is shown as empty; a single ROM has no list
    // to read.
    if (!snapshot.singleRom)
        games = content::ParseGamesList(image.Content().subspan(content::kGamesListOffset))
                    .value_or(std::vector<content::GamesListRecord>{});
    if (json)
    {
        // The strings made by JsonQuote, PlanJson and GamesListJson are temporaries that live
        // until the printf call ends, which keeps their c_str() pointers valid.
        std::printf(
            "{\n  \"format\": %d,\n  \"image\": %s,\n  \"single\": %s,\n  \"contentLength\": %u,\n"
            "  \"romMode\": %u,\n  \"plan\": %s,\n  \"gamesList\": %s\n}\n",
            kJsonFormat, JsonQuote(*output).c_str(), snapshot.singleRom ? "true" : "false",
            image.m_dwContentLength, unsigned{image.m_byRomMode}, PlanJson(plan).c_str(),
            GamesListJson(games).c_str());
        return kExitOk;
    }
    PrintPlan(plan);
    std::printf("\nImage: %s, %u bytes, ROM mode 0x%.2X (%s)\n", PrintableText(*output).c_str(),
                image.m_dwContentLength, unsigned{image.m_byRomMode},
                snapshot.singleRom ? "Single ROM" : "game menu");
    if (!snapshot.singleRom)
        PrintGamesList(games);
    return kExitOk;
}

// Must stay below kUsage: objects in one source file are initialised in order, and this one reads
// that text before main runs.
const CommandRegistration kBuildImage{Command{
    "build-image", "build the content image of ROM files without a device", kUsage, RunBuildImage}};

} // namespace

} // namespace tavrin::cli
