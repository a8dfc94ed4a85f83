// SPDX-License-Identifier: GPL-3.0-or-later
#include "command.h"
#include "device/device_transport.h"
#include "device/socket_bus.h"
#include "device/usb/udev_rule.h"
#include "device/usb/usb_bus.h"
#include "device/usb/usb_device_bus.h"
#include "doctor.h"
#include "settings/settings.h"
#include "text_output.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tavrin::cli
{

namespace
{

using device::usb::UsbStatus;

// What doctor found, before it is worded.
struct SocketDevice
{
    // The full path of an entry in the socket root. Choose accepts this or its last component as
    // the device setting.
    std::string path;
    bool ready = false;
    std::string state;  // "ready", "unreachable", "busy", "refused" or "skipped"
    std::string reason; // why it is not ready, else ""
};

struct UsbDevice
{
    std::string path;
    std::string id;
    std::string state; // one of the kUsbState* words
    // Empty for a ready device, and also for one without bulk pipes whose configuration could be
    // read.
    std::string libusbError;
};

struct Findings
{
    std::string socketRoot;
    std::string socketRootState; // "usable", "missing" or "unusable"
    std::string socketRootError;
    std::vector<SocketDevice> socketDevices;

    std::vector<std::string> usbIds;
    std::string usbIdsError;
    std::string usbListError; // libusb could not list devices
    // Counts every listed device, whether its id matches or not, so the text can tell "nothing
    // plugged in" from "other ids". Stays 0 when there are no ids or the listing failed.
    std::size_t usbDevicesSeen = 0;
    std::vector<UsbDevice> usbDevices;

    // Empty when no ready device matches the selector; the exit status depends on this alone.
    std::optional<std::string> chosen; // the interface tavrin would use
    std::string chosenBus;
};

// These words go into the JSON unchanged. UsbDevice::state is a std::string, so comparing it with
// them compares the text, not the pointers.
constexpr const char* kUsbStateReady = "ready";
constexpr const char* kUsbStateNoPermission = "no-permission";
constexpr const char* kUsbStateBusy = "busy";
constexpr const char* kUsbStateGone = "gone";
constexpr const char* kUsbStateNoBulkPipes = "no-bulk-pipes";
constexpr const char* kUsbStateError = "error";

// Judges the root folder first and stops there if it is missing or unusable. Otherwise it goes
// through the entries one by one, and each gets the state of the first obstacle met: skipped, then
// refused or unreachable, then busy.
void LookAtSocketBus(Findings& f)
{
    const auto root = device::SocketBusRootPath();
    f.socketRoot = root.string();
    struct stat st
    {
    };
    // lstat does not follow links, so a dangling symbolic link counts as present and goes on to
    // the root check. Only ENOENT means missing; another error, such as a parent folder without
    // access, is left to that check to explain.
    if (::lstat(root.c_str(), &st) != 0 && errno == ENOENT)
    {
        f.socketRootState = "missing"; // no device program has made it yet
        return;
    }
    const auto check = device::CheckSocketBusRoot(root, false);
    if (!check.Ok())
    {
        f.socketRootState = "unusable";
        f.socketRootError = check.error;
        return;
    }
    f.socketRootState = "usable";
    device::SocketBus bus;
    // What the bus itself offers to programs; an entry below that is not in this list is reported
    // as skipped.
    const std::vector<std::string> offered = bus.EnumerateInterfaces();
    // Every entry of the root, so that the ones the programs leave out are told too.
    std::error_code ec;
    std::vector<std::string> entries;
    // With ec, a root that can't be opened gives no entries instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(root, ec))
    {
        if (entry.path().filename().string().front() != '.')
            entries.push_back(entry.path().string());
    }
    // A directory is read in no fixed order. Choose takes the first ready match, so sorting makes
    // its answer the same from run to run.
    std::sort(entries.begin(), entries.end());
    for (const auto& path : entries)
    {
        SocketDevice d{path, false, "ready", {}};
        if (std::find(offered.begin(), offered.end(), path) == offered.end())
        {
            d.state = "skipped";
            d.reason = "owned by another user: never used";
            f.socketDevices.push_back(std::move(d));
            continue;
        }
        // Three opens per device: the bare path, then the path with the read pipe's name, then
        // with the write pipe's. The first failure sets the state and ends the loop, so the reason
        // is about the earliest step that went wrong.
        for (std::string_view pipe :
             {std::string_view(), device::kReadPipeName, device::kWritePipeName})
        {
            std::string full = path;
            if (!pipe.empty())
                (full += device::kPipePathSeparator) += pipe;
            device::DeviceHandle handle = device::kInvalidHandle;
            const device::DeviceResult opened = bus.Open(full, handle);
            // Closed before the result is looked at, so the break below leaves no handle open.
            bus.Close(handle);
            if (!opened)
            {
                d.state =
                    opened.failure == device::DeviceFailure::Refused ? "refused" : "unreachable";
                d.reason = opened.Text();
                break;
            }
        }
        // Held by a session of another program: busy, with who holds it when known.
        std::unique_ptr<device::DeviceHold> hold;
        // Only a device still "ready" can become busy, so an earlier failure keeps its own reason.
        // A hold that fails for a cause other than Busy leaves the state alone. The hold object
        // goes out of scope with each pass, so doctor keeps none.
        if (const device::DeviceResult held = bus.Hold(path, hold);
            d.state == "ready" && held.failure == device::DeviceFailure::Busy)
        {
            d.state = "busy";
            d.reason = held.Text();
        }
        // Derived last, once no later step can change the state.
        d.ready = d.state == "ready";
        f.socketDevices.push_back(std::move(d));
    }
}

// Fills the USB findings in stages, each of which can end the look: no ids, then a failed listing.
// usbDevices therefore has entries only when ids were set and the listing worked, and PrintText
// relies on that.
void LookAtUsbBus(Findings& f, device::usb::UsbBackend& backend)
{
    const auto ids = device::usb::ConfiguredUsbIds(&f.usbIdsError);
    for (const auto& id : ids)
        f.usbIds.push_back(device::usb::FormatUsbId(id));
    if (ids.empty())
        return; // nothing to look for: libusb is left alone
    std::vector<device::usb::UsbDeviceDesc> all;
    if (UsbStatus s = backend.ListDevices(all); s != UsbStatus::Success)
    {
        f.usbListError = std::string(device::usb::UsbStatusName(s));
        return;
    }
    f.usbDevicesSeen = all.size();
    // Gets the same ids as were recorded in the findings, so the candidates match what the report
    // says was looked for.
    device::usb::UsbBus bus(backend, ids, device::usb::UsbDebugLog);
    for (const auto& c : bus.Candidates())
    {
        UsbDevice d{c.path, device::usb::FormatUsbId(c.id), kUsbStateReady, {}};
        if (!c.endpoints)
        {
            d.state = kUsbStateNoBulkPipes;
            // Tells two cases apart: a configuration that could not be read leaves the error's
            // name here, while one that was read but has no fitting interface leaves it empty.
            if (c.configStatus != UsbStatus::Success)
                d.libusbError = std::string(device::usb::UsbStatusName(c.configStatus));
        }
        else
        {
            UsbStatus status = UsbStatus::Success;
            auto pipe = bus.Open(c.path, &status); // opens, claims, and releases at once
            pipe.reset();
            // The name is kept for each failure, including those that the switch below gives a
            // word of their own, so the JSON still shows libusb's status.
            if (status != UsbStatus::Success)
                d.libusbError = std::string(device::usb::UsbStatusName(status));
            switch (status)
            {
            case UsbStatus::Success:
                break;
            case UsbStatus::Access:
                d.state = kUsbStateNoPermission;
                break;
            case UsbStatus::Busy:
                d.state = kUsbStateBusy;
                break;
            case UsbStatus::NoDevice:
                d.state = kUsbStateGone;
                break;
            // Statuses without a word of their own share "error"; libusbError then says which one
            // it was.
            default:
                d.state = kUsbStateError;
                break;
            }
        }
        f.usbDevices.push_back(std::move(d));
    }
}

// The interface the programs would open: the device setting's, else the first ready one,
// socket bus first.
void Choose(Findings& f, const device::DeviceSelector& selector)
{
    // A named device matches by full path or by last component: the value "emu0" matches a path
    // that ends in a separator and "emu0". A path without a separator, such as usb:1-4.2, is
    // compared whole.
    auto matches = [&](const std::string& path)
    {
        if (selector.kind == device::DeviceSelector::Kind::First)
            return true;
        if (selector.value == path)
            return true;
        const auto slash = path.find_last_of(device::kPipePathSeparator);
        return path.substr(slash == std::string::npos ? 0 : slash + 1) == selector.value;
    };
    // Only ready devices count. If the setting names a device that is busy, nothing is chosen,
    // even when another one is ready, because that other one does not match.
    for (const auto& d : f.socketDevices)
    {
        if (d.ready && matches(d.path))
        {
            f.chosen = d.path;
            f.chosenBus = "socket";
            return;
        }
    }
    for (const auto& d : f.usbDevices)
    {
        if (d.state == kUsbStateReady && matches(d.path))
        {
            f.chosen = d.path;
            f.chosenBus = "usb";
            return;
        }
    }
}

void PrintJson(std::ostream& out, const Findings& f)
{
    out << "{\n  \"format\": " << kJsonFormat
        << ",\n  \"socketBus\": {\"folder\": " << JsonQuote(f.socketRoot)
        << ", \"state\": " << JsonQuote(f.socketRootState)
        << ", \"error\": " << JsonQuote(f.socketRootError) << ", \"devices\": [";
    // Empty before the first element and ", " after it, so no comma leads or trails. It is reset
    // before each further list, or that list would open with a comma.
    const char* sep = "";
    for (const auto& d : f.socketDevices)
    {
        out << sep << "{\"path\": " << JsonQuote(d.path) << ", \"state\": " << JsonQuote(d.state)
            << ", \"reason\": " << JsonQuote(d.reason) << "}";
        sep = ", ";
    }
    out << "]},\n  \"usbBus\": {\"ids\": [";
    sep = "";
    for (const auto& id : f.usbIds)
    {
        out << sep << JsonQuote(id);
        sep = ", ";
    }
    out << "], \"idsError\": " << JsonQuote(f.usbIdsError)
        << ", \"listError\": " << JsonQuote(f.usbListError)
        << ", \"devicesSeen\": " << f.usbDevicesSeen << ", \"devices\": [";
    sep = "";
    for (const auto& d : f.usbDevices)
    {
        out << sep << "{\"path\": " << JsonQuote(d.path) << ", \"id\": " << JsonQuote(d.id)
            << ", \"state\": " << JsonQuote(d.state)
            << ", \"libusbError\": " << JsonQuote(d.libusbError) << "}";
        sep = ", ";
    }
    // Both values hang on the same optional, so device and bus are either both strings or both
    // null.
    out << "]},\n  \"device\": " << (f.chosen ? JsonQuote(*f.chosen) : "null")
        << ", \"bus\": " << (f.chosen ? JsonQuote(f.chosenBus) : "null") << "\n}\n";
}

void PrintText(std::ostream& out, const Findings& f)
{
    out << "Socket bus (the emulator and user-space drivers)\n";
    if (f.socketRootState == "missing")
        out << "  folder " << f.socketRoot << " is not there: no device has been started\n";
    else if (f.socketRootState == "unusable")
    {
        out << "  socket bus root unusable: " << f.socketRootError << "\n";
        // A folder of one's own that others may write to names its fix itself.
        if (f.socketRootError.find("chmod 700") == std::string::npos)
            out << "    fix: set device_dir (TAVRIN_DEVICE_DIR) to a folder of your own, or remove "
                << f.socketRoot << "\n";
    }
    else
    {
        out << "  folder " << f.socketRoot << "\n";
        if (f.socketDevices.empty())
            out << "  no device\n";
        // A refused device prints its reason alone, as that text already starts with the word.
        // Busy and skipped share the last branch, which gives for example "skipped: owned by
        // another user: never used".
        for (const auto& d : f.socketDevices)
        {
            out << "  device " << PrintableText(d.path) << ": ";
            if (d.state == "ready")
                out << "ready";
            else if (d.state == "unreachable")
                out << "present, but its pipes can't be opened (its program may have stopped): "
                    << d.reason;
            else if (d.state == "refused")
                out << d.reason; // "refused: ... is a symbolic link"
            else
                out << d.state << ": " << d.reason;
            out << "\n";
        }
    }

    out << "USB bus\n";
    // A wrong setting is told before an empty one: it may yield no ids as well, and "no USB ids
    // set" would then mislead.
    if (!f.usbIdsError.empty())
        out << "  the usb_ids setting is wrong: " << f.usbIdsError << "\n";
    else if (f.usbIds.empty())
        out << "  no USB ids set: set usb_ids (TAVRIN_USB_IDS) to the device's vendor:product "
               "ids as lsusb shows them (see docs/usb.md)\n";
    else
    {
        out << "  ids";
        for (const auto& id : f.usbIds)
            out << " " << id;
        out << "\n";
        // A failed listing also leaves usbDevices empty, so it has to be tested before the "no
        // device" case.
        if (!f.usbListError.empty())
            out << "  USB devices can't be listed: " << f.usbListError << "\n";
        else if (f.usbDevices.empty())
            out << "  no device with these ids (" << f.usbDevicesSeen
                << " USB devices seen; is it plugged in?)\n";
    }
    // Prints nothing after the messages for missing ids or a failed listing, as there are no
    // entries then.
    for (const auto& d : f.usbDevices)
    {
        out << "  device " << d.path << " (" << d.id << "): ";
        if (d.state == kUsbStateReady)
            out << "ready\n";
        else if (d.state == kUsbStateNoPermission)
            out << "device present but no permission\n"
                << "    fix: install the udev rule for the ids, then plug the device in again:\n"
                << "      tavrin doctor --udev-rule | sudo tee /etc/udev/rules.d/"
                << device::usb::kUdevRuleFileName << "\n"
                << "      sudo udevadm control --reload-rules\n";
        else if (d.state == kUsbStateBusy)
            out << "interface busy (claimed by another program)\n"
                << "    fix: close the other program that uses the device\n";
        else if (d.state == kUsbStateGone)
            out << "unplugged while being looked at\n";
        else if (d.state == kUsbStateNoBulkPipes)
            out << "has no interface with a bulk IN and a bulk OUT endpoint"
                << (d.libusbError.empty() ? ""
                                          : " (configuration unreadable: " + d.libusbError + ")")
                << "; is usb_ids right?\n";
        else
            out << "can't be opened: " << d.libusbError << "\n";
    }

    if (f.chosen)
        out << "Device: " << PrintableText(*f.chosen) << " (" << f.chosenBus << " bus)\n";
    else
        out << "No device found.\n";
}

// Checks all arguments before it touches a setting or a bus, then either prints the udev rule or
// runs the full look.
int RunDoctorCommand(ArgList& args)
{
    const bool json = args.TakeFlag("--json");
    const bool udevRule = args.TakeFlag("--udev-rule");
    const auto ids = args.TakeOption("--usb-ids");
    const auto devicePath = args.TakeOption("--device");
    const auto rest = args.TakePositionals();
    if (!args.Error().empty())
        return UsageError("doctor", args.Error());
    if (!rest.empty())
        return UsageError("doctor", "unexpected argument " + rest.front());
    if (ids)
    {
        std::vector<device::usb::UsbId> parsed;
        std::string error;
        if (!device::usb::ParseUsbIds(*ids, parsed, error))
            return UsageError("doctor", error);
        // Set only after the list has parsed. ConfiguredUsbIds is called later, both for the rule
        // and in LookAtUsbBus, so this must come before either.
        settings::SetOverride(settings::kUsbIds, *ids);
    }
    if (udevRule)
    {
        std::string error;
        // A wrong setting ends the command here, while the full look reports it as one finding
        // among others. The message goes to standard error because standard output is meant to be
        // piped into the rule file.
        const auto configured = device::usb::ConfiguredUsbIds(&error);
        if (!error.empty())
        {
            std::cerr << "tavrin doctor: the usb_ids setting is wrong: " << error << "\n";
            return kExitFailure;
        }
        std::cout << device::usb::UdevRuleText(configured);
        return kExitOk;
    }
    // --device replaces the setting for this selector only; unlike --usb-ids it is not stored as
    // an override.
    return RunDoctor(std::cout, device::usb::SystemUsbBackend(), json,
                     device::DeviceSelector::Parse(
                         devicePath ? *devicePath : settings::GetString(settings::kDevicePath)));
}

const CommandRegistration kDoctor{{
    "doctor",
    "tell why no device is found, and how to fix it",
    "Usage: tavrin doctor [--json] [--device PATH] [--usb-ids LIST]\n"
    "       tavrin doctor --udev-rule [--usb-ids LIST]\n"
    "\n"
    "Looks at both device buses and says what each one sees: the socket bus (the emulator,\n"
    "user-space drivers) and the USB bus (a real device, found by the usb_ids setting). For a\n"
    "device that can't be used it says why (no permission, interface claimed by another\n"
    "program, ...) and how to fix it, then which device the programs would use.\n"
    "\n"
    "  --json           the findings as JSON\n"
    "  --device PATH    check as if the device setting were PATH (a device folder, its\n"
    "                   name in the device root or a USB path such as usb:1-4.2)\n"
    "  --usb-ids LIST   USB ids to look for instead of the usb_ids setting (vvvv:pppp,...)\n"
    "  --udev-rule      print the udev rule file that gives the user at the seat access to\n"
    "                   the devices with these ids, and do nothing else\n"
    "\n"
    "Exit status: 0 when a device is ready, 1 when none is, 2 on a usage error.\n",
    RunDoctorCommand,
}};

} // namespace

// Takes the selector from the device setting, for callers that have no --device option to apply.
int RunDoctor(std::ostream& out, device::usb::UsbBackend& usb, bool json)
{
    return RunDoctor(out, usb, json,
                     device::DeviceSelector::Parse(settings::GetString(settings::kDevicePath)));
}

// Both buses are looked at before Choose, which needs the two complete lists to put a ready socket
// device ahead of a USB one. The output format has no effect on the result: success means that a
// ready device matched the selector, even if others had faults.
int RunDoctor(std::ostream& out, device::usb::UsbBackend& usb, bool json,
              const device::DeviceSelector& selector)
{
    Findings f;
    LookAtSocketBus(f);
    LookAtUsbBus(f, usb);
    Choose(f, selector);
    if (json)
        PrintJson(out, f);
    else
        PrintText(out, f);
    return f.chosen ? kExitOk : kExitFailure;
}

} // namespace tavrin::cli
