// SPDX-License-Identifier: GPL-3.0-or-later
// Sends one command (a status query) to the first USB device and goes without reading the
// reply, as a program killed between a command and its answer leaves the device: the reply
// stays on the device's IN endpoint. With --kill the program dies by SIGKILL holding its claim;
// otherwise it closes the device as usual. Exits 1 when the command could not be sent.
#include "device/command_packet.h"
#include "device/device_transport.h"
#include "device/usb/usb_bus.h"
#include "device/usb/usb_device_bus.h"

#include <csignal>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    using namespace tavrin::device;
    const bool kill = argc > 1 && std::string_view(argv[1]) == "--kill";
    usb::UsbBus bus(usb::SystemUsbBackend(), usb::ConfiguredUsbIds(), usb::UsbDebugLog);
    const auto paths = bus.Enumerate();
    if (paths.empty())
    {
        std::fputs("leave_reply: no USB device\n", stderr);
        return 1;
    }
    const auto out = bus.Open(paths.front() + "/" + std::string(kWritePipeName));
    const CommandPacket packet = MakePacket(kOpGetStatus);
    if (!out || out->Write(packet.bytes.data(), packet.bytes.size(), 1000) !=
                    static_cast<long>(packet.bytes.size()))
    {
        std::fputs("leave_reply: the command was not sent\n", stderr);
        return 1;
    }
    if (kill)
        std::raise(SIGKILL);
    return 0;
}
