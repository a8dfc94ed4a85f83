// SPDX-License-Identifier: GPL-3.0-or-later
// The emulator's private state, shared by the files that carry it out: emulator.cpp (start, stop
// and what callers ask), server_loop.cpp (the server thread), command_dispatch.cpp (one host
// message through the interpreter to its reply).
#pragma once

#include "emulator/device_folder.h"
#include "emulator/emulator.h"
#include "emulator/host_connections.h"
#include "emulator/state_writer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrin::emu
{

inline void SignalEvent(int eventFd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

inline void DrainEvent(int eventFd)
{
    std::uint64_t v = 0;
    [[maybe_unused]] const ssize_t n = ::read(eventFd, &v, sizeof v);
}

struct CEmulator::Impl
{
    EmulatorOptions options;
    mutable std::mutex mutex; // guards the model, the interpreter and the folder's state
    std::optional<CDeviceModel> model;
    std::optional<CCommandInterpreter> interpreter;
    CDeviceFolder folder;
    CHostConnections connections;
    std::unique_ptr<CStateWriter> writer;
    int stateLockFd = -1;
    int wakeFd = -1;
    int finishedFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    std::thread thread;
    bool started = false;

    // Persistence bookkeeping (server thread only).
    std::uint64_t submittedGeneration = 0;
    Clock::time_point lastChange{};
    Clock::time_point firstUnsaved{};
    std::optional<Clock::time_point> reattachAt;

    Clock::duration PersistDelay() const { return options.persistDelay; }

    void Log(const std::string& line) const
    {
        if (options.log)
        {
            options.log(line);
        }
    }

    // The server thread, one poll round after the other (server_loop.cpp).
    void Run();
    void AdvanceTime(Clock::time_point now);
    void ReattachIfDue(Clock::time_point now);
    void FillPollSet(std::vector<pollfd>& fds) const;
    bool WaitForEvents(std::vector<pollfd>& fds, int timeoutMs);
    void AcceptHosts(const std::vector<pollfd>& fds);
    void ServeHosts(const std::vector<pollfd>& fds, std::vector<std::uint8_t>& buffer);
    void ServeHost(std::size_t index, short revents, std::vector<std::uint8_t>& buffer);
    bool WaitInterruptible(std::chrono::microseconds d);
    void DetachNow();
    void PersistIfDue(Clock::time_point now, bool force);
    int PollTimeoutMs(Clock::time_point now) const;

    // A host message to its reply (command_dispatch.cpp).
    Response Serve(CCommandInterpreter::Session& session, std::span<const std::uint8_t> message,
                   const std::string& host);
    void OnWriteMessage(std::size_t index, std::span<const std::uint8_t> message);
};

} // namespace tavrin::emu
