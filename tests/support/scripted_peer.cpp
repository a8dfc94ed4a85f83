// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/scripted_peer.h"

#include "device/device_transport.h"
#include "device/socket_bus.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrin::testing
{

namespace
{

// Plays a device over two listening sockets in a folder, with one thread that polls them and the
// connections they accept. A message on a write connection is recorded, passed to the handler, and
// answered on the read connection that has the same peer pid. The connection tables belong to that
// thread alone and need no lock, while the handler and the recorded messages are shared with the
// test under the mutex. Destruction wakes the thread through an eventfd and joins it before the
// sockets close and the folder goes.
constexpr std::size_t kLargestMessage = 64 * 1024; // more than any packet or data block

// The kernel notes the pid when the peer connects; this is what pairs the two sockets of one host
// process. A failed lookup gives -1.
pid_t PeerPid(int fd)
{
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return -1;
    return cred.pid;
}

} // namespace

Bytes Packet(std::initializer_list<std::uint8_t> firstFive)
{
    Bytes packet(firstFive);
    // Pads with zeros or cuts to five bytes, so the packet has 8 in total: {0x01} becomes 01 00 00
    // 00 00 55 42 43.
    packet.resize(5, 0);
    packet.insert(packet.end(), {0x55, 0x42, 0x43});
    return packet;
}

ScriptedPeer::ScriptedPeer(const std::filesystem::path& root, const std::string& name)
    : m_devicePath(root / name)
{
    std::filesystem::create_directory(m_devicePath);
    m_listenRead = device::ListenSeqPacket(m_devicePath / device::kReadPipeName, 8);
    m_listenWrite = device::ListenSeqPacket(m_devicePath / device::kWritePipeName, 8);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    ::fcntl(m_listenRead, F_SETFL, O_NONBLOCK);
    if (m_listenRead < 0 || m_listenWrite < 0 || m_wakeFd < 0)
        throw std::runtime_error("scripted peer: cannot listen in " + m_devicePath.string());
    // Started last, because the thread uses the descriptors at once and a throw above must not
    // leave it running.
    m_thread = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof(one));
    // The join comes before the closes, since the thread polls these descriptors until it sees the
    // wake event.
    m_thread.join();
    ::close(m_listenRead);
    ::close(m_listenWrite);
    ::close(m_wakeFd);
    std::error_code ec;
    std::filesystem::remove_all(m_devicePath, ec); // the device detaches
}

void ScriptedPeer::SetHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void ScriptedPeer::Script(std::vector<std::vector<Bytes>> answers)
{
    // Shared pointers let copies of the handler advance one common position in the script.
    auto script = std::make_shared<std::vector<std::vector<Bytes>>>(std::move(answers));
    auto next = std::make_shared<std::size_t>(0);
    SetHandler(
        [script, next](const Bytes&)
        {
            if (*next >= script->size())
                return std::vector<Bytes>{};
            return (*script)[(*next)++];
        });
}

std::vector<Bytes> ScriptedPeer::Received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

void ScriptedPeer::ClearReceived()
{
    std::lock_guard lock(m_mutex);
    m_received.clear();
}

bool ScriptedPeer::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The count is tested before the first wait, so messages that came earlier satisfy it at once.
    return m_receivedChanged.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
}

std::size_t ScriptedPeer::CountPackets(std::uint8_t opcode) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_received.begin(), m_received.end(),
                                                  [opcode](const Bytes& m)
                                                  { return m.size() == 8 && m[0] == opcode; }));
}

void ScriptedPeer::Serve()
{
    std::map<pid_t, int> readConnections; // PIPE00 connection of each host process
    std::vector<int> writeConnections;    // PIPE01 connections
    // Takes every waiting PIPE00 connection; a process's newest one replaces its older one.
    auto acceptRead = [&]
    {
        // The listening socket is non-blocking, so an empty backlog ends this loop with an error
        // instead of stalling the thread.
        for (;;)
        {
            const int fd = ::accept4(m_listenRead, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            const pid_t pid = PeerPid(fd);
            if (auto it = readConnections.find(pid); it != readConnections.end())
                ::close(it->second);
            readConnections[pid] = fd;
        }
    };
    Bytes buffer(kLargestMessage);
    for (;;)
    {
        // The order matters below: slots 0 to 2 are fixed, read connections start at 3 and write
        // connections at firstWrite. With two read connections and one write connection,
        // firstWrite is 5.
        std::vector<pollfd> fds{
            {m_wakeFd, POLLIN, 0}, {m_listenRead, POLLIN, 0}, {m_listenWrite, POLLIN, 0}};
        for (const auto& [pid, fd] : readConnections)
            fds.push_back({fd, POLLIN, 0}); // only to notice a host that went away
        const std::size_t firstWrite = fds.size();
        for (int fd : writeConnections)
            fds.push_back({fd, POLLIN, 0});
        // A failed poll, for instance one interrupted by a signal, leaves no usable events, so the
        // list is built again.
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents != 0)
            break;
        // Hang-ups first: an accept below may reuse a closed descriptor's number.
        for (std::size_t i = 3; i < firstWrite; ++i)
        {
            if (fds[i].revents & (POLLHUP | POLLERR))
            {
                for (auto it = readConnections.begin(); it != readConnections.end(); ++it)
                {
                    if (it->second == fds[i].fd)
                    {
                        ::close(it->second);
                        readConnections.erase(it);
                        break;
                    }
                }
            }
        }
        if (fds[1].revents & POLLIN)
            acceptRead();
        if (fds[2].revents & POLLIN)
        {
            const int fd = ::accept4(m_listenWrite, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                writeConnections.push_back(fd);
        }
        // This walks the polled list, not writeConnections, so erasing there is harmless; a
        // connection accepted just above waits for the next round.
        for (std::size_t i = firstWrite; i < fds.size(); ++i)
        {
            if (fds[i].revents == 0)
                continue;
            const int fd = fds[i].fd;
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
            {
                ::close(fd);
                writeConnections.erase(
                    std::find(writeConnections.begin(), writeConnections.end(), fd));
                continue;
            }
            Bytes message(buffer.begin(), buffer.begin() + n);
            std::vector<Bytes> answers;
            {
                // The handler runs with the mutex held, so it must not call Received, SetHandler
                // or another locking method of this peer: the mutex is not recursive.
                std::lock_guard lock(m_mutex);
                m_received.push_back(message);
                if (m_handler)
                    answers = m_handler(message);
            }
            // Waiters wake before the answers are sent, so a true result from WaitForReceived does
            // not mean that the host has its answer.
            m_receivedChanged.notify_all();
            const pid_t pid = PeerPid(fd);
            acceptRead(); // the host's newest PIPE00 connection may still wait in the backlog
            const auto it = readConnections.find(pid);
            // Without a read connection for this process the answers are dropped, but the message
            // stays recorded.
            if (it == readConnections.end())
                continue;
            for (const auto& answer : answers)
                ::send(it->second, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }
    for (const auto& [pid, fd] : readConnections)
        ::close(fd);
    for (int fd : writeConnections)
        ::close(fd);
}

} // namespace tavrin::testing
