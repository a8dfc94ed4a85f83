// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin-emu-usb: runs a command with the emulated device on a fake USB bus that real libusb
// drives, and exits with the command's status.
#include "emulator/command_line.h"
#include "emulator/emulator.h"
#include "emulator/usb/usb_testbed.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using namespace tavrin::emu;

// Splits the arguments at --, takes out the USB options and leaves the rest to ParseCommandLine.
// Unless umockdev's preload is named in LD_PRELOAD, the process sets it and executes itself again,
// so main runs from the top a second time. It then starts the emulator, the testbed on top of it,
// and the command as a forked child. Signals go on to the child through g_child, and once it is
// reaped the testbed stops before the emulator.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

volatile sig_atomic_t g_child = 0;

void Forward(int signal)
{
    // Zero means there is no child. kill with pid 0 would signal the whole process group, this
    // process included, so zero must not get through.
    if (g_child > 0)
        ::kill(static_cast<pid_t>(g_child), signal);
}

const char* kUsage = R"(Usage: tavrin-emu-usb [options] -- COMMAND [ARGS...]
Runs COMMAND with an emulated Tavrin device on a fake USB bus (a umockdev testbed) that the
programs reach through libusb as a real device, and exits with COMMAND's status.

USB:
  --ids VID:PID          the device's USB ids (default 1234:abcd); COMMAND gets them in
                         TAVRIN_USB_IDS unless that is set already
  --unplug-after N       unplug the device when a command arrives after N were served
  --driver-bound         a kernel driver holds the interface at the start
  --claimed-elsewhere    every claim of the interface fails as busy
  --shared               other users' programs may use the fake bus too (its folder is
                         opened to them); the device node stays its owner's, as a device
                         without a udev rule is
  --keep-replies         replies no program took stay queued when a program that held the
                         device is killed, as on a real device (default: they go with it)
Device: the options of tavrin-emu (tavrin-emu --help) except --root, --name,
  --reattach-after and --export-* (a detached device stays away):
  chips and identity, --state FILE or --memory-only, --timing, the faults, --load-*,
  --verbose (one line per command and per USB event on standard error).
  --help, --version
)";

// A value is one to four hex digits with nothing after them: 0x12 fails because parsing stops at
// the x, and 12345 by its length.
bool Hex16(std::string_view text, std::uint16_t& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return !text.empty() && text.size() <= 4 && ec == std::errc() &&
           end == text.data() + text.size();
}

// Takes the USB options out of args and leaves the emulator's. False with error on a usage
// error.
bool ParseUsbOptions(std::vector<std::string>& args, usb::UsbTestbedOptions& o, bool& help,
                     bool& version, std::string& error)
{
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        std::string name = args[i];
        std::optional<std::string> value;
        if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos)
        {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        // A value after = wins; otherwise the next argument is consumed by advancing the loop's i,
        // so --ids 1234:abcd and --ids=1234:abcd end alike.
        auto takeValue = [&]
        {
            if (!value && i + 1 < args.size())
                value = args[++i];
            if (!value)
                error = name + " needs a value";
            return value.has_value();
        };
        if (name == "--help")
            help = true;
        else if (name == "--version")
            version = true;
        else if (name == "--driver-bound")
            o.driverBound = true;
        else if (name == "--claimed-elsewhere")
            o.claimedElsewhere = true;
        else if (name == "--shared")
            o.shared = true;
        else if (name == "--keep-replies")
            o.keepReplies = true;
        else if (name == "--ids")
        {
            if (!takeValue())
                return false;
            const auto colon = value->find(':');
            if (colon == std::string::npos || !Hex16(value->substr(0, colon), o.vendorId) ||
                !Hex16(value->substr(colon + 1), o.productId))
            {
                error = "bad value for --ids: \"" + *value + "\" (expected VID:PID in hexadecimal)";
                return false;
            }
        }
        else if (name == "--unplug-after")
        {
            if (!takeValue())
                return false;
            std::uint64_t n = 0;
            // n is unsigned, so -1 is refused, as is a number past 64 bits; 0 is accepted and
            // unplugs the device at the first command.
            const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
            if (value->empty() || ec != std::errc() || end != value->data() + value->size())
            {
                error = "bad value for --unplug-after: \"" + *value + "\"";
                return false;
            }
            o.unplugAfter = n;
        }
        else if (name == "--root" || name == "--name" || name == "--reattach-after" ||
                 name.starts_with("--export-"))
        {
            error = name + " is not for the USB device (use tavrin-emu)";
            return false;
        }
        else
            rest.push_back(args[i]);
    }
    // Unknown names were kept whole, with any =value and in order, for ParseCommandLine to judge.
    args = std::move(rest);
    return true;
}

int ExitStatusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // As shells report it: a child killed by SIGTERM, 15, gives 143.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return kExitFailure;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> command;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--")
        {
            command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            // Shortened after the copy, since command is taken from the same vector. For --shared
            // -- lsusb -v, i is 1: command gets lsusb -v and args keeps --shared.
            args.resize(i);
            break;
        }
    }
    usb::UsbTestbedOptions usbOptions;
    ProgramOptions o;
    bool help = false;
    bool version = false;
    std::string error;
    // --help and --version skip ParseCommandLine, so a bad emulator option beside them is not
    // reported.
    if (!ParseUsbOptions(args, usbOptions, help, version, error) ||
        (!help && !version && !ParseCommandLine(args, o, error)))
    {
        std::cerr << "tavrin-emu-usb: " << error << "\nTry tavrin-emu-usb --help.\n";
        return kExitUsage;
    }
    if (help || o.help)
    {
        std::cout << kUsage;
        return 0;
    }
    if (version)
    {
        std::cout << "tavrin-emu-usb " TAVRIN_VERSION "\n";
        return 0;
    }
    if (command.empty())
    {
        std::cerr << "tavrin-emu-usb: no command: give it after --\nTry tavrin-emu-usb --help.\n";
        return kExitUsage;
    }
    // The testbed's own remove events need this process under umockdev's preload as well:
    // they are made from the fake sysfs.
    const char* preload = std::getenv("LD_PRELOAD");
    // The loader reads LD_PRELOAD at program start, so setting it takes effect through a new exec.
    // The second run finds the name here and goes on, which ends the cycle.
    if (!preload || !std::strstr(preload, "libumockdev-preload"))
    {
        ::setenv("LD_PRELOAD", usb::TestbedPreload(preload).c_str(), 1);
        ::execv("/proc/self/exe", argv);
        std::perror("tavrin-emu-usb: cannot run itself with umockdev's preload");
        return kExitFailure;
    }
    // The name in LD_PRELOAD does not prove the library is there: the loader merely warns about a
    // missing one. RTLD_NOLOAD gives a handle if it is already loaded and loads nothing itself.
    if (!::dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD))
    {
        std::cerr << "tavrin-emu-usb: umockdev's preload library libumockdev-preload.so.0 is not "
                     "installed (Debian package umockdev)\n";
        return kExitFailure;
    }
    auto log = [](const std::string& line) { std::cerr << "tavrin-emu-usb: " << line << "\n"; };
    if (o.verbose)
    {
        o.emulator.log = log;
        usbOptions.log = log;
    }
    ApplyStateOptions(o);
    o.emulator.socketBus = false;

    CEmulator emulator(o.emulator);
    if (!emulator.Start(error))
    {
        std::cerr << "tavrin-emu-usb: " << error << "\n";
        return kExitFailure;
    }
    // Declared after the emulator, to which it keeps a reference, so that it is destroyed first on
    // the returns below.
    usb::CUsbTestbed testbed(emulator, usbOptions);
    if (!testbed.Start(error))
    {
        std::cerr << "tavrin-emu-usb: " << error << "\n";
        return kExitFailure;
    }
    // LD_PRELOAD is set already and UMOCKDEV_DIR by the testbed.
    char ids[10];
    // Four digits, a colon, four digits and the terminator fill the ten bytes exactly.
    std::snprintf(ids, sizeof ids, "%04x:%04x", usbOptions.vendorId, usbOptions.productId);
    ::setenv("TAVRIN_USB_IDS", ids, 0);

    std::signal(SIGINT, Forward);
    std::signal(SIGTERM, Forward);
    std::signal(SIGHUP, Forward);
    // Everything the child needs is made before the fork: only exec may follow it.
    std::vector<char*> childArgv;
    for (auto& a : command)
        childArgv.push_back(a.data());
    childArgv.push_back(nullptr);
    const std::string execFailed = "tavrin-emu-usb: cannot run " + command[0] + "\n";
    // fork copies the calling thread alone while the testbed's threads run, so a lock one of them
    // holds, the heap's for instance, would stay locked in the child.
    const pid_t child = ::fork();
    if (child < 0)
    {
        std::perror("tavrin-emu-usb: fork");
        return kExitFailure;
    }
    if (child == 0)
    {
        ::execvp(childArgv[0], childArgv.data());
        // Reached when exec fails. write and _exit leave the copied stdio buffers and exit
        // handlers alone; 127 is the shells' status for a command not found.
        [[maybe_unused]] const auto n = ::write(2, execFailed.data(), execFailed.size());
        ::_exit(127);
    }
    g_child = child;
    int status = 0;
    // A forwarded signal can interrupt the wait; the child still has to be reaped then.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    // The pid is free for reuse once reaped, so later signals must not be sent to it.
    g_child = 0;
    // Joins the device thread, which calls into the emulator, so this comes before emulator.Stop.
    // The flags read below outlive it.
    testbed.Stop();
    // An unplugged device has no interface to give back. The message leaves the exit status as it
    // is.
    if (usbOptions.driverBound && !testbed.DriverBound() && !testbed.Unplugged())
        std::cerr << "tavrin-emu-usb: the kernel driver was not given back to the interface\n";
    emulator.Stop();
    return ExitStatusOf(status);
}
