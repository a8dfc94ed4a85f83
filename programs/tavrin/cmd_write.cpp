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
                "into a timestamped .srm file in the Save RAM backup folder. Ctrl-C, SIGTERM and "
                "SIGHUP stop\n"
                "the run after the sector or packet under way (exit status 130, 143, 129); "
                "SIGPIPE is ignored.\n"
                "Progress goes to standard error: on a terminal one line redrawn in place "
                "(phase, bytes done\n"
                "of the total, rate, time left), otherwise a line as each phase starts and one "
                "for each tenth\n"
                "of it, with the run's texts between them. Afterwards it shows what the device "
                "holds.\n"
                "\n"
                "Options:\n"
                "  --verify          read every packet written back and compare it\n"
                "  --full            erase every sector below the content length and write every\n"
                "                    packet, whatever the flash holds\n"
                "  --quiet           print only errors: no progress, no results\n"
                "  --no-sram-backup  do not back up the Save RAM first (as the setting\n"
                "                    sram_backup = 0 does)\n"
                "  --device PATH     use this device: a device folder, its name in the device\n"
                "                    root or a USB path such as usb:1-4.2 (default: the first\n"
                "                    device found)\n") +
    kPlanOptionsUsage +
    "\n"
    "Settings: sram_backup_dir (TAVRIN_SRAM_BACKUP_DIR), default "
    "~/.local/share/tavrin/sram-backups;\n"
    "sram_backup (TAVRIN_SRAM_BACKUP), 0 skips the backup, default 1;\n"
    "erase_poll_ms (TAVRIN_ERASE_POLL_MS), the pause between erase status polls, default 80;\n"
    "write_changed_only (TAVRIN_WRITE_CHANGED_ONLY), 0 makes every write a --full one, default "
    "1.\n"
    "Exit status: 0 written, 1 no device, a refused ROM, a failed backup or a failed run, 2 usage "
    "error.\n";

// The run state the signal handler asks to stop; a lock-free atomic, safe from a signal.
runner::RunStateWord* g_runState = nullptr;
// The signal that stopped the command, 0 while none came.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int signal)
{
    g_stopSignal = signal;
    if (g_runState != nullptr && g_runState->load() == runner::RunState::Running)
        g_runState->store(runner::RunState::StopRequested);
}

// Ctrl-C, SIGTERM (a service manager, kill) and SIGHUP (the terminal went away) all stop the
// run after the sector or packet under way, so the device is never left in the middle of one;
// a second one of the same kind ends the program at once. SIGPIPE is ignored: a closed pipe on
// the output must not kill a half-erased device's write.
class StopSignals
{
public:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

    explicit StopSignals(runner::RunStateWord& state)
    {
        g_runState = &state;
        g_stopSignal = 0;
        struct sigaction action
        {
        };
        action.sa_handler = OnStopSignal;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &action, &m_previous[i]);
        // Not restored: what the command printed is flushed when the program exits.
        ::signal(SIGPIPE, SIG_IGN);
    }
    ~StopSignals()
    {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
        g_runState = nullptr;
    }

    // 128 + the signal, as a shell reports a program that a signal ended; 0 without one.
    static int ExitStatus() { return g_stopSignal == 0 ? 0 : 128 + g_stopSignal; }

private:
    struct sigaction m_previous[std::size(kSignals)]{};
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
    const bool isMenu = kind == backups::ContentKind::GameMenu;
    std::optional<std::vector<content::GamesListRecord>> list;
    const bool read = !isMenu || backups::ReadMenuGamesList(link, list);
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
    if (list)
        PrintGamesList(*list);
}

int RunWrite(ArgList& args)
{
    const bool verify = args.TakeFlag("--verify");
    const bool full = args.TakeFlag("--full");
    const bool noBackup = args.TakeFlag("--no-sram-backup");
    const bool quiet = args.TakeFlag("--quiet");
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

    runner::RunStateWord state{runner::RunState::Idle};
    StopSignals signals(state);
    // Progress on standard error, so that standard output carries only the results.
    TerminalSink sink(stderr, {.commandReportsResult = true, .quiet = quiet});
    content::PlanSnapshot snapshot;
    if (!content::CollectRomItems(plan, snapshot, sink))
        return Fail(sink.LastAction());
    content::ContentImage image;
    if (!image.Allocate())
        return Fail(std::string(content::kMsgMemoryAllocation));

    if (!noBackup && backups::SramBackupEnabled())
    {
        const backups::SramBackupResult backup = backups::BackUpWholeSaveRam({}, &device.session);
        if (backup.outcome == backups::SramBackupResult::Outcome::Failed)
            return Fail(PrintableText(backups::DescribeSramBackup(backup)));
        if (!quiet)
            std::printf("%s\n", PrintableText(backups::DescribeSramBackup(backup)).c_str());
        std::fflush(stdout);
    }

    if (const int stopped = StopSignals::ExitStatus())
    {
        Fail("stopped before anything was erased");
        return stopped;
    }
    state = runner::RunState::Running;
    int result = 1;
    {
        result =
            content::WriteThreadProc(snapshot, image, sink, state,
                                     {.verify = verify,
                                      .target = device.target,
                                      .session = &device.session,
                                      .changedOnly = !full && content::WriteChangedOnlySetting()});
    }
    sink.Finish();
    if (result != 0)
    {
        Fail(OneLine(sink.LastAction()));
        const int stopped = StopSignals::ExitStatus();
        return stopped ? stopped : kExitFailure;
    }
    if (quiet)
        return kExitOk;
    std::printf("%s\n", PrintableText(OneLine(sink.LastAction())).c_str());
    if (verify)
        std::printf("Verified %u bytes: equal.\n", image.m_dwContentLength);
    std::fflush(stdout);
    PrintDeviceContent(device.session);
    return kExitOk;
}

const CommandRegistration kWrite{Command{
    "write", "write the game menu and ROM files, or one ROM, to the device", kUsage, RunWrite}};

} // namespace

} // namespace tavrin::cli
