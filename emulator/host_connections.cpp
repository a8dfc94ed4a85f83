// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator/host_connections.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrin::emu
{
namespace
{

constexpr int kReplySendTimeoutMs = 2000; // a host that stops reading loses its reply

} // namespace

void CHostConnections::AcceptAll(int listener, bool writePipe)
{
    for (;;)
    {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
        {
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        {
            ::close(fd);
            continue;
        }
        HostConnection c;
        c.fd = fd;
        c.writePipe = writePipe;
        c.pid = cred.pid;
        c.id = m_nextId++;
        m_list.push_back(std::move(c));
    }
}

HostConnection* CHostConnections::ReadPipeFor(HostConnection& writeConn)
{
    auto byId = [&](std::uint64_t id) -> HostConnection*
    {
        for (HostConnection& c : m_list)
        {
            if (c.fd >= 0 && c.id == id)
            {
                return &c;
            }
        }
        return nullptr;
    };
    if (HostConnection* paired = byId(writeConn.pairedRead))
    {
        return paired;
    }
    // Pair with the oldest PIPE00 connection of the same process that no PIPE01 holds yet and
    // whose host is still there: a host opens PIPE00 then PIPE01, so pairs opened one after the
    // other (or by two threads at once) match up in order.
    HostConnection* best = nullptr;
    for (HostConnection& c : m_list)
    {
        if (c.fd < 0 || c.writePipe || c.pid != writeConn.pid)
        {
            continue;
        }
        const bool taken =
            std::any_of(m_list.begin(), m_list.end(),
                        [&](auto& w) { return w.fd >= 0 && w.writePipe && w.pairedRead == c.id; });
        pollfd p{c.fd, POLLIN, 0};
        const bool hungUp = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
        if (!taken && !hungUp && (best == nullptr || c.id < best->id))
        {
            best = &c;
        }
    }
    writeConn.pairedRead = best != nullptr ? best->id : 0;
    return best;
}

HostConnection* CHostConnections::ReplyPipeFor(std::size_t writeIndex, int readListener)
{
    if (HostConnection* target = ReadPipeFor(m_list[writeIndex]))
    {
        return target;
    }
    // A host connects PIPE00 before PIPE01, so the connection a reply goes to is at the latest
    // waiting in the backlog by the time its first command can be read.
    AcceptAll(readListener, false);
    return ReadPipeFor(m_list[writeIndex]);
}

void CHostConnections::CloseAll()
{
    for (HostConnection& c : m_list)
    {
        if (c.fd >= 0)
        {
            ::close(c.fd);
            c.fd = -1;
        }
    }
}

void CHostConnections::RemoveClosed()
{
    std::erase_if(m_list, [](const HostConnection& c) { return c.fd < 0; });
}

std::optional<std::size_t> ReceiveMessage(HostConnection& connection, short revents,
                                          std::vector<std::uint8_t>& buffer)
{
    const ssize_t n = ::recv(connection.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
    {
        return std::nullopt;
    }
    // 0 bytes is an end of file only when the peer hung up: an empty message is legal.
    const bool hungUp = n < 0 || (n == 0 && (revents & (POLLHUP | POLLERR)) != 0);
    if (hungUp)
    {
        ::close(connection.fd);
        connection.fd = -1;
        return std::nullopt;
    }
    return static_cast<std::size_t>(n);
}

std::optional<std::size_t> ReceiveWaiting(const HostConnection& connection,
                                          std::vector<std::uint8_t>& buffer)
{
    const ssize_t n = ::recv(connection.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n <= 0)
    {
        return std::nullopt;
    }
    return static_cast<std::size_t>(n);
}

bool SendReply(const HostConnection& target, const std::vector<std::uint8_t>& reply,
               std::string& error)
{
    auto send = [&]
    { return ::send(target.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0; };
    pollfd p{target.fd, POLLOUT, 0};
    if (!send() && (errno != EAGAIN || ::poll(&p, 1, kReplySendTimeoutMs) <= 0 || !send()))
    {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace tavrin::emu
