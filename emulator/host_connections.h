// SPDX-License-Identifier: GPL-3.0-or-later
// The hosts connected to the device folder's pipes: accepting their connections, pairing each
// host's PIPE01 connection with its PIPE00 one, reading their messages and sending replies.
#pragma once

#include "emulator/command_interpreter.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrin::emu
{

struct HostConnection
{
    int fd = -1;
    bool writePipe = false; // PIPE01: the host writes; PIPE00: the host reads
    pid_t pid = 0;
    std::uint64_t id = 0;
    std::uint64_t pairedRead = 0; // for a PIPE01 connection: its PIPE00 connection's id
    CCommandInterpreter::Session session;
};

// The connections in the order they were accepted; a closed one keeps its place (fd -1) until
// RemoveClosed, so indexes stay valid while one poll round is served.
class CHostConnections
{
public:
    bool Empty() const { return m_list.empty(); }
    std::size_t Count() const { return m_list.size(); }
    HostConnection& operator[](std::size_t index) { return m_list[index]; }
    std::vector<HostConnection>::const_iterator begin() const { return m_list.begin(); }
    std::vector<HostConnection>::const_iterator end() const { return m_list.end(); }

    // Takes every connection waiting on listener; writePipe for the PIPE01 listener.
    void AcceptAll(int listener, bool writePipe);
    // The PIPE00 connection that replies to the PIPE01 connection at writeIndex go to, paired on
    // first use; takes the connections waiting on readListener when none is there yet. nullptr
    // when that process holds none.
    HostConnection* ReplyPipeFor(std::size_t writeIndex, int readListener);
    void CloseAll();
    void RemoveClosed();

private:
    HostConnection* ReadPipeFor(HostConnection& writeConn);

    std::vector<HostConnection> m_list;
    std::uint64_t m_nextId = 1;
};

// One message waiting on a connection polled with these revents, read into buffer: its size;
// nullopt when there was nothing to read, or when the host hung up (then the connection is
// closed).
std::optional<std::size_t> ReceiveMessage(HostConnection& connection, short revents,
                                          std::vector<std::uint8_t>& buffer);
// A message of at least one byte already waiting on the connection, read into buffer without
// waiting; nothing happens to the connection otherwise (the next poll finds a hang-up).
std::optional<std::size_t> ReceiveWaiting(const HostConnection& connection,
                                          std::vector<std::uint8_t>& buffer);
// Sends a reply, waiting a while for a host that is slow to read; false with the reason.
bool SendReply(const HostConnection& target, const std::vector<std::uint8_t>& reply,
               std::string& error);

} // namespace tavrin::emu
