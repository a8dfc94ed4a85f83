// SPDX-License-Identifier: GPL-3.0-or-later
// The emulator's command interpreter on any messages a host may send: every reply must have a
// size the protocol allows, and no flash or Save RAM access may leave the device's memory.
// The input is an options byte, then messages, each a 2-byte length (low first) and its bytes.
#include "emulator/command_interpreter.h"
#include "emulator/device_model.h"
#include "emulator/emulator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tavrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // One device for every input: a fresh 8 MiB state per input would cost more than the
    // commands. Its state carries over, as it does on the device between host sessions.
    static emu::CDeviceModel model(emu::DefaultChips(), emu::DeviceState{});
    static auto now = emu::Clock::now();
    emu::InterpreterOptions options;
    // The first byte picks the options that change how commands are answered.
    options.sramOutside = (data[0] & 1) ? emu::SramOutside::Fault : emu::SramOutside::Ignore;
    if (data[0] & 2)
        options.eraseTime = std::chrono::milliseconds(5);
    if (data[0] & 4)
        options.faults.shortReplyOpcode = data[0];
    std::string error;
    auto interpreter = emu::CCommandInterpreter::Create(model, options, error);
    if (!interpreter)
        std::abort();

    emu::CCommandInterpreter::Session session;
    std::size_t at = 1;
    while (at + 2 <= size)
    {
        std::size_t length = data[at] | (data[at + 1] << 8);
        at += 2;
        length = std::min(length, size - at);
        const emu::Response response =
            interpreter->OnMessage(session, std::span(data + at, length), now);
        at += length;
        now += std::chrono::milliseconds(1);
        if (response.reply && response.reply->size() > emu::kMaxDataBytes)
            std::abort();
    }
    return 0;
}
