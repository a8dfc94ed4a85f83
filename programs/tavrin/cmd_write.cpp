// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin write: plans ROM files against the device, backs up its Save RAM, builds the content,
// erases, writes (optionally verifying) and sets the ROM mode: the Constructor page's write run.
#include "backups/device_games.h"
#include "backups/sram_backup.h"
#include "backups/sram_walk.h"
#include "command.h"
#include "content/content_writer.h"
#include "content_args.h"
#include "settings/settings.h"
#include "terminal_sink.h"
#include "text_output.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>

namespace tavrin::cli
{

namespace
{

using content::kGamesListBytes;
using content::kGamesListOffset;
using device::CDeviceLink;

const std::string kUsage =
    std::string("Usage: tavrin write [OPTIONS] ROM...\n"
                "\n"
                "Writes the game menu and up to 25 ROM files (or, with --single, one ROM alone) "
                "to the\n"
                "device, as Quorvel's Constructor page does: plans the files against the "
                "device's capacity,\n"
                "builds the content image, reads the flash under it, erases only the sectors "
                "in which a bit\n"
                "must rise, writes only the 8 KiB packets that differ and sets the ROM mode; "
                "the first packet\n"
                "is written last, so that an unfinished write reads as such. Before anything is "
                "erased the\n"
                "whole Save RAM is backed up\n"
                "into a timestamped .srm file in the Save RAM backup folder. Ctrl-C stops the "
                "run after the\n"
                "sector or packet under way. Afterwards it shows what the device holds.\n"
                "\n"
                "Options:\n"
                "  --verify          read every packet written back and compare it\n"
                "  --full            erase every sector below the content length and write every\n"
                "                    packet, whatever the flash holds\n"
                "  --no-sram-backup  do not back up the Save RAM first (as the setting\n"
                "                    sram_backup = 0 does)\n"
                "  --device PATH     use this device: a device folder, its name in the device\n"
                "                    root or a USB path such as usb:1-4.2 (default: the first\n"
                "                    device found)\n") +
    kPlanOptionsUsage +
    "\n"
    "Settings: sram_backup_dir (TAVRIN_SRAM_BACKUP_DIR), default "
    "~/.local/share/tavrin/sram-backups;\n"
    "erase_poll_ms (TAVRIN_ERASE_POLL_MS), the pause between erase status polls, default 80;\n"
    "write_changed_only (TAVRIN_WRITE_CHANGED_ONLY), 0 makes every write a --full one, default "
    "1.\n"
    "Exit status: 0 written, 1 no device, a refused ROM, a failed backup or a failed run, 2 usage "
    "error.\n";

// The run state the Ctrl-C handler asks to stop; a lock-free atomic, safe from a signal.
runner::RunStateWord* g_runState = nullptr;

extern "C" void OnInterrupt(int)
{
    if (g_runState != nullptr && g_runState->load() == runner::RunState::Running)
        g_runState->store(runner::RunState::StopRequested);
}

class InterruptStops
{
public:
    explicit InterruptStops(runner::RunStateWord& state)
    {
        g_runState = &state;
        struct sigaction action
        {
        };
        action.sa_handler = OnInterrupt;
        action.sa_flags = SA_RESETHAND; // a second Ctrl-C ends the program at once
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &m_previous);
    }
    ~InterruptStops()
    {
        ::sigaction(SIGINT, &m_previous, nullptr);
        g_runState = nullptr;
    }

private:
    struct sigaction m_previous
    {
    };
};

int Fail(const std::string& message)
{
    std::cerr << "tavrin write: " << message << "\n";
    return kExitFailure;
}

// What the device holds now: its kind and mode byte and, for menu content, the games list in
// its flash.
void PrintDeviceContent(device::DeviceSession& session)
{
    CDeviceLink link(session);
    if (!link.Open(false))
    {
        std::printf("Device content: the device could not be opened again.\n");
        return;
    }
    const backups::ContentKind kind = backups::DetectContentKind(link);
    const std::uint32_t mode = link.SetRomMode(0, device::kRomModeQuery);
    std::vector<std::uint8_t> list((kGamesListBytes + device::kBlockSize - 1) / device::kBlockSize *
                                   device::kBlockSize);
    const bool isMenu = kind == backups::ContentKind::GameMenu;
    const bool read =
        !isMenu || link.ReadFlash(kGamesListOffset, list.data(),
                                  static_cast<std::uint8_t>(list.size() / device::kBlockSize));
    link.Close();
    if (kind == backups::ContentKind::None || mode == device::kRomModeFailed || !read)
    {
        std::printf("Device content: the device did not answer.\n");
        return;
    }
    std::printf("Device content: %s, ROM mode 0x%.2X\n", backups::ContentKindText(kind),
                mode & 0xFF);
    if (!isMenu)
        return;
    if (const auto games = content::ParseGamesList(list))
        PrintGamesList(*games);
}

int RunWrite(ArgList& args)
{
    const bool verify = args.TakeFlag("--verify");
    const bool full = args.TakeFlag("--full");
    const bool noBackup = args.TakeFlag("--no-sram-backup");
    const auto devicePath = args.TakeOption("--device");
    PlanArgs planArgs;
    TakePlanOptions(args, planArgs);
    planArgs.roms = args.TakePositionals();
    if (!args.Error().empty())
        return UsageError("write", args.Error());
    if (const int status = CheckPlanArgs("write", planArgs); status != kExitOk)
        return status;
    // The device is held from the capacity query to the last read of its new content.
    CommandDevice device;
    if (const int status = device.Open("write", devicePath); status != kExitOk)
        return status;
    CDeviceLink capacityLink(device.session);
    const content::DeviceCapacity capacity = content::QueryDeviceCapacityOn(capacityLink);
    if (!capacityLink.LastResult())
        return Fail("the device did not answer the identity query (" +
                    capacityLink.LastResult().Text() + ")");
    content::ContentPlan plan;
    if (const int status = BuildPlan("write", planArgs, capacity, plan); status != kExitOk)
        return status;

    TerminalSink sink;
    content::PlanSnapshot snapshot;
    if (!content::CollectRomItems(plan, snapshot, sink))
        return Fail(sink.LastAction());
    content::ContentImage image;
    if (!image.Allocate())
        return Fail(std::string(content::kMsgMemoryAllocation));

    if (!noBackup && backups::SramBackupEnabled())
    {
        const backups::SramBackupResult backup = backups::BackUpWholeSaveRam({}, &device.session);
        if (backup.outcome == backups::SramBackupResult::Outcome::kFailed)
            return Fail(PrintableText(backups::DescribeSramBackup(backup)));
        std::printf("%s\n", PrintableText(backups::DescribeSramBackup(backup)).c_str());
        std::fflush(stdout);
    }

    runner::RunStateWord state{runner::RunState::Running};
    int result = 1;
    {
        InterruptStops interrupts(state);
        sink.EnableControls(false);
        result =
            content::WriteThreadProc(snapshot, image, sink, state,
                                     {.verify = verify,
                                      .target = device.target,
                                      .session = &device.session,
                                      .changedOnly = !full && content::WriteChangedOnlySetting()});
    }
    sink.Finish();
    if (result != 0)
        return Fail(OneLine(sink.LastAction()));
    PrintDeviceContent(device.session);
    return kExitOk;
}

const CommandRegistration kWrite{Command{
    "write", "write the game menu and ROM files, or one ROM, to the device", kUsage, RunWrite}};

} // namespace

} // namespace tavrin::cli
