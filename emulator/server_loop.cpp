// SPDX-License-Identifier: GPL-3.0-or-later
// The server thread: each round carries out what the time brought (an erase's end, the device's
// return, a due save), polls the folder's listeners and the hosts' connections, and serves what
// arrived.
#include "emulator/emulator_impl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavrin::emu
{
namespace
{

constexpr std::size_t kReceiveBufferBytes = 65536; // more than any packet or data phase

// The poll set: the wake-up event, then while the folder is attached its two listeners and every
// connection in list order.
constexpr std::size_t kWakeSlot = 0;
constexpr std::size_t kReadListenerSlot = 1;
constexpr std::size_t kWriteListenerSlot = 2;
constexpr std::size_t kFirstConnectionSlot = 3;

} // namespace

void CEmulator::Impl::Run()
{
    std::vector<std::uint8_t> buffer(kReceiveBufferBytes);
    std::vector<pollfd> fds;
    while (!stopping)
    {
        int timeoutMs = 0;
        {
            std::lock_guard lock(mutex);
            const auto now = Clock::now();
            AdvanceTime(now);
            timeoutMs = PollTimeoutMs(now);
            FillPollSet(fds);
        }
        if (!WaitForEvents(fds, timeoutMs))
        {
            break;
        }
        if (stopping)
        {
            break;
        }
        std::lock_guard lock(mutex);
        if (folder.IsAttached())
        {
            AcceptHosts(fds);
            ServeHosts(fds, buffer);
        }
    }
}

void CEmulator::Impl::AdvanceTime(Clock::time_point now)
{
    if (model->Advance(now))
    {
        lastChange = now;
    }
    ReattachIfDue(now);
    PersistIfDue(now, false);
}

void CEmulator::Impl::ReattachIfDue(Clock::time_point now)
{
    if (!reattachAt || now < *reattachAt)
    {
        return;
    }
    reattachAt.reset();
    std::string error;
    if (folder.Attach(options.root, options.name, error))
    {
        Log("attached again at " + folder.Path().string());
    }
    else
    {
        Log("cannot attach again: " + error);
        finished = true;
        SignalEvent(finishedFd);
    }
}

void CEmulator::Impl::FillPollSet(std::vector<pollfd>& fds) const
{
    fds.clear();
    fds.push_back({wakeFd, POLLIN, 0});
    if (folder.IsAttached())
    {
        fds.push_back({folder.ReadListener(), POLLIN, 0});
        fds.push_back({folder.WriteListener(), POLLIN, 0});
    }
    for (const HostConnection& c : connections)
    {
        fds.push_back({c.fd, POLLIN, 0});
    }
}

bool CEmulator::Impl::WaitForEvents(std::vector<pollfd>& fds, int timeoutMs)
{
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
    {
        Log(std::string("poll failed: ") + std::strerror(errno));
        return false;
    }
    if (fds[kWakeSlot].revents & POLLIN)
    {
        DrainEvent(wakeFd);
    }
    return true;
}

void CEmulator::Impl::AcceptHosts(const std::vector<pollfd>& fds)
{
    if (fds[kReadListenerSlot].revents & POLLIN)
    {
        connections.AcceptAll(folder.ReadListener(), false);
    }
    if (fds[kWriteListenerSlot].revents & POLLIN)
    {
        connections.AcceptAll(folder.WriteListener(), true);
    }
}

void CEmulator::Impl::ServeHosts(const std::vector<pollfd>& fds, std::vector<std::uint8_t>& buffer)
{
    // The connections that were polled are the first ones in the list, in order.
    const std::size_t polled =
        fds.size() >= kFirstConnectionSlot ? fds.size() - kFirstConnectionSlot : 0;
    for (std::size_t i = 0; i < polled && i < connections.Count() && folder.IsAttached(); ++i)
    {
        const short revents = fds[kFirstConnectionSlot + i].revents;
        if (revents != 0)
        {
            ServeHost(i, revents, buffer);
        }
    }
    connections.RemoveClosed();
}

void CEmulator::Impl::ServeHost(std::size_t index, short revents, std::vector<std::uint8_t>& buffer)
{
    const std::optional<std::size_t> n = ReceiveMessage(connections[index], revents, buffer);
    // Anything a host writes on its read pipe means nothing and is dropped.
    if (!n || !connections[index].writePipe)
    {
        return;
    }
    OnWriteMessage(index, std::span<const std::uint8_t>(buffer.data(), *n));
    // A write's data follows its packet at once: take it without another poll.
    if (folder.IsAttached() && connections[index].session.pendingWrite)
    {
        if (const std::optional<std::size_t> data = ReceiveWaiting(connections[index], buffer))
        {
            OnWriteMessage(index, std::span<const std::uint8_t>(buffer.data(), *data));
        }
    }
}

void CEmulator::Impl::PersistIfDue(Clock::time_point now, bool force)
{
    if (!writer || model->Generation() == submittedGeneration)
    {
        return;
    }
    if (force || now - lastChange >= PersistDelay() ||
        now - firstUnsaved >= options.persistMaxDelay)
    {
        submittedGeneration = model->Generation();
        writer->Submit(model->State(), submittedGeneration);
    }
}

int CEmulator::Impl::PollTimeoutMs(Clock::time_point now) const
{
    std::optional<Clock::time_point> due;
    auto consider = [&](Clock::time_point t) { due = due ? std::min(*due, t) : t; };
    if (const auto deadline = model->EraseDeadline())
    {
        consider(*deadline);
    }
    if (writer && model->Generation() != submittedGeneration)
    {
        consider(std::min(lastChange + PersistDelay(), firstUnsaved + options.persistMaxDelay));
    }
    if (reattachAt)
    {
        consider(*reattachAt);
    }
    if (!due)
    {
        return -1;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

bool CEmulator::Impl::WaitInterruptible(std::chrono::microseconds d)
{
    const auto until = Clock::now() + d;
    while (!stopping)
    {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
        {
            return true;
        }
        pollfd p{wakeFd, POLLIN, 0};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        ::poll(&p, 1, static_cast<int>(ms));
    }
    return false;
}

void CEmulator::Impl::DetachNow()
{
    // The folder goes first, so a host that sees its pipes break finds no device any more.
    folder.Detach();
    connections.CloseAll();
    if (options.reattachAfter)
    {
        reattachAt = Clock::now() + *options.reattachAfter;
        Log("detached; back in " + std::to_string(options.reattachAfter->count()) + " ms");
    }
    else
    {
        Log("detached");
        finished = true;
        SignalEvent(finishedFd);
    }
}

} // namespace tavrin::emu
