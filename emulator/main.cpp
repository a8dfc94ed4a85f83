// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin-emu: serves an emulated Tavrin device on the socket bus in the foreground.
#include "emulator/command_line.h"
#include "emulator/emulator.h"
#include "emulator/state_file.h"
#include "files/replacing_file.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{

using namespace tavrin::emu;

// Runs the emulator as a foreground process, or writes images out of its state file without
// starting it. main first settles the requests that end at once (help, version, export), then
// starts the emulator and sleeps until a stop signal or the device's final detach. Exit codes tell
// a bad command line (2) from a request that failed (1).
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

bool WriteImage(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                std::string& error)
{
    // An export never leaves a half-written file behind.
    std::string why;
    if (tavrin::files::WriteFileReplacing(path, bytes, why))
        return true;
    error = "cannot write " + path.string() + ": " + why;
    return false;
}

int Export(const ProgramOptions& o)
{
    if (!o.emulator.statePath)
    {
        std::cerr << "tavrin-emu: --export-* needs a state file\n";
        return kExitUsage;
    }
    std::string error;
    // Held until the images are written, so an emulator that takes this lock cannot replace the
    // state meanwhile. If one holds it already, the export fails at once instead of waiting.
    const int lock = LockStateFile(*o.emulator.statePath, error);
    if (lock < 0)
    {
        std::cerr << "tavrin-emu: " << error << "\n";
        return kExitFailure;
    }
    DeviceState state;
    // A missing file is no failure: state keeps its default contents and those are exported. The
    // chain stops at the first step that fails, so error describes that step.
    const bool ok = LoadState(*o.emulator.statePath, state, error) != LoadResult::Invalid &&
                    (!o.exportFlash || WriteImage(*o.exportFlash, state.flash, error)) &&
                    (!o.exportSram || WriteImage(*o.exportSram, state.sram, error));
    ::close(lock);
    if (!ok)
    {
        std::cerr << "tavrin-emu: " << error << "\n";
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    ProgramOptions o;
    std::string error;
    if (!ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), o, error))
    {
        std::cerr << "tavrin-emu: " << error << "\nTry tavrin-emu --help.\n";
        return kExitUsage;
    }
    if (o.help)
    {
        std::cout << UsageText();
        return kExitOk;
    }
    if (o.version)
    {
        std::cout << "tavrin-emu " TAVRIN_VERSION "\n";
        return kExitOk;
    }
    if (o.exportFlash || o.exportSram)
    {
        return Export(o);
    }
    if (o.verbose)
    {
        o.emulator.log = [](const std::string& line)
        { std::cerr << "tavrin-emu: " << line << "\n"; };
    }
    ApplyStateOptions(o);

    // Signals arrive through a descriptor, so stopping is an ordinary step of the main loop.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Has to come before Start, because the serving thread inherits this mask. With the signals
    // unblocked there, SIGTERM could take its default action and end the process without Stop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0)
    {
        std::perror("tavrin-emu: signalfd");
        return kExitFailure;
    }

    CEmulator emulator(o.emulator);
    if (!emulator.Start(error))
    {
        std::cerr << "tavrin-emu: " << error << "\n";
        return kExitFailure;
    }
    std::cerr << "tavrin-emu: serving " << emulator.DevicePath().string() << " (state: "
              << (o.emulator.statePath ? o.emulator.statePath->string() : "memory only") << ")\n";

    pollfd fds[2] = {{signalFd, POLLIN, 0}, {emulator.FinishedFd(), POLLIN, 0}};
    // Only an interrupted poll is repeated. Both descriptors lead to the same Stop, so revents is
    // not looked at.
    while (::poll(fds, 2, -1) < 0 && errno == EINTR)
    {
    }
    emulator.Stop();
    std::cerr << "tavrin-emu: stopped\n";
    ::close(signalFd);
    return kExitOk;
}
