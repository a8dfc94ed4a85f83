// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin-emu as a library: the device model, its command interpreter, its state file and its
// presence on the socket bus, served by one thread. Tests start it in-process; the program
// tavrin-emu is a thin front end over it.
#pragma once

#include "emulator/command_interpreter.h"
#include "emulator/device_model.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrin::emu
{

inline constexpr const char* kDefaultDeviceName = "tavrin-emu";

struct EmulatorOptions
{
    std::filesystem::path root;                     // the bus root the device folder goes in
    std::string name = kDefaultDeviceName;          // the device folder's name
    std::optional<std::filesystem::path> statePath; // none: the state lives in memory only
    bool resetState = false;                        // ignore what the state file holds
    // Runs on the loaded state before serving (image loads); false with error stops Start.
    std::function<bool(DeviceState&, std::string&)> prepareState;
    std::array<ChipConfig, kChipCount> chips = DefaultChips();
    InterpreterOptions interpreter;
    // After a boot loader command (or a detach fault) the device comes back after this long;
    // none: it stays away and Finished() turns true.
    std::optional<std::chrono::milliseconds> reattachAfter;
    // A changed state is saved once no command changed it for this long, and at least this
    // often while commands keep changing it.
    std::chrono::milliseconds persistDelay{200};
    std::chrono::milliseconds persistMaxDelay{2000};
    // One line per command when set.
    std::function<void(const std::string&)> log;
    // False: no device folder on the socket bus; a host on another transport hands each
    // message to Deliver.
    bool socketBus = true;
};

class CEmulator
{
public:
    explicit CEmulator(EmulatorOptions options);
    ~CEmulator();
    CEmulator(const CEmulator&) = delete;
    CEmulator& operator=(const CEmulator&) = delete;

    // Loads the state, attaches to the bus and starts serving. False with error on failure.
    bool Start(std::string& error);
    // Detaches, saves the state and stops. Safe to call twice.
    void Stop();

    // Readable (eventfd) once the device detached for good; for a program's poll loop.
    int FinishedFd() const;
    bool Finished() const;
    bool IsAttached() const;
    std::filesystem::path DevicePath() const;

    // A copy of the device's current state (thread-safe).
    DeviceState StateSnapshot() const;
    std::uint64_t CommandCount() const;
    // Waits until no host is connected any more, so that everything hosts sent before they
    // closed their pipes has been carried out (commands without a reply give a host no other
    // way to know). False on time-out.
    bool WaitUntilQuiet(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits until the state file holds everything changed so far. False on a save failure.
    bool FlushState(std::string& error);

    // One message from a host on another transport (socketBus off), through the same
    // interpreter and state keeping as a socket host's. The caller sends the reply after the
    // busy time and carries out a detach.
    Response Deliver(CCommandInterpreter::Session& session, std::span<const std::uint8_t> message);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace tavrin::emu
