// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted device on the socket bus: a folder with listening PIPE00/PIPE01 sockets, served
// by a thread of the test. Every message the host writes on PIPE01 is recorded and handed to
// a handler whose answers go back on the PIPE00 connection of the same process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::testing
{

using Bytes = std::vector<std::uint8_t>;

class ScriptedPeer
{
public:
    // Gets each message from the host; returns the messages to answer with (maybe none).
    using Handler = std::function<std::vector<Bytes>(const Bytes& message)>;

    // Makes root/name with the two sockets and starts serving.
    ScriptedPeer(const std::filesystem::path& root, const std::string& name = "dev0");
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    const std::filesystem::path& DevicePath() const { return m_devicePath; }

    void SetHandler(Handler handler);
    // The n-th message gets the n-th entry's answers; messages beyond the script get none.
    void Script(std::vector<std::vector<Bytes>> answers);

    // Every message received so far, in order.
    std::vector<Bytes> Received() const;
    void ClearReceived();
    // Waits until at least count messages came (for commands that get no answer); false on
    // time-out.
    bool WaitForReceived(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Received packets (8-byte messages) whose first byte is opcode.
    std::size_t CountPackets(std::uint8_t opcode) const;

private:
    void Serve();

    std::filesystem::path m_devicePath;
    int m_listenRead = -1;  // PIPE00
    int m_listenWrite = -1; // PIPE01
    int m_wakeFd = -1;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_receivedChanged;
    Handler m_handler;
    std::vector<Bytes> m_received;
    std::thread m_thread;
};

// A packet as the host sends it, for comparisons.
Bytes Packet(std::initializer_list<std::uint8_t> firstFive);

} // namespace tavrin::testing
