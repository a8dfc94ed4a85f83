// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulator/emulator.h"

#include "device/flash_chips.h"
#include "emulator/device_folder.h"
#include "emulator/state_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrin::emu
{
namespace
{

using namespace std::chrono_literals;

constexpr int kReplySendTimeoutMs = 2000;     // a host that stops reading loses its reply
constexpr size_t kReceiveBufferBytes = 65536; // more than any packet or data phase

void Signal(int eventFd)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

void Drain(int eventFd)
{
    uint64_t v = 0;
    [[maybe_unused]] const ssize_t n = ::read(eventFd, &v, sizeof v);
}

// Saves snapshots on its own thread so the bus never waits for the disk.
class CStateWriter
{
public:
    explicit CStateWriter(std::filesystem::path path) : m_path(std::move(path))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~CStateWriter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    void Submit(DeviceState state, uint64_t generation)
    {
        {
            std::lock_guard lock(m_mutex);
            m_pending = std::move(state);
            m_pendingGeneration = generation;
        }
        m_cv.notify_all();
    }

    bool WaitSaved(uint64_t generation, std::string& error)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_savedGeneration >= generation || m_failed; });
        if (m_savedGeneration < generation)
        {
            error = m_error;
            return false;
        }
        return true;
    }

    void MarkSaved(uint64_t generation)
    {
        std::lock_guard lock(m_mutex);
        m_savedGeneration = std::max(m_savedGeneration, generation);
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;)
        {
            m_cv.wait(lock, [&] { return m_quit || m_pending.has_value(); });
            if (!m_pending)
            {
                return;
            }
            DeviceState state = std::move(*m_pending);
            const uint64_t generation = m_pendingGeneration;
            m_pending.reset();
            lock.unlock();
            std::string error;
            const bool ok = SaveState(m_path, state, error);
            lock.lock();
            if (ok)
            {
                m_savedGeneration = std::max(m_savedGeneration, generation);
                m_failed = false;
            }
            else
            {
                m_failed = true;
                m_error = error;
            }
            m_cv.notify_all();
        }
    }

    std::filesystem::path m_path;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<DeviceState> m_pending;
    uint64_t m_pendingGeneration = 0;
    uint64_t m_savedGeneration = 0;
    bool m_failed = false;
    std::string m_error;
    bool m_quit = false;
    std::thread m_thread;
};

std::vector<SectorSpan> Spans(const device::FlashSector* sectors, size_t count)
{
    std::vector<SectorSpan> spans;
    for (size_t i = 0; i < count; ++i)
    {
        spans.push_back({sectors[i].start, sectors[i].size});
    }
    return spans;
}

} // namespace

std::vector<SectorSpan> TopBootLayout()
{
    return Spans(device::kTopSectorLayout.data(), device::kTopSectorLayout.size());
}

std::vector<SectorSpan> BottomBootLayout()
{
    return Spans(device::kBottomSectorLayout.data(), device::kBottomSectorLayout.size());
}

std::optional<std::vector<SectorSpan>> LayoutForChip(uint16_t chipId)
{
    // The chip table itself, not the device link: the emulator carries no USB code.
    const device::FlashChip* chip = device::FindFlashChip(chipId);
    if (chip == nullptr)
    {
        return std::nullopt;
    }
    return Spans(chip->sectors, chip->sectorCount);
}

std::array<ChipConfig, kChipCount> DefaultChips()
{
    return {ChipConfig{device::kChipIdM29DW323DB, BottomBootLayout()},
            ChipConfig{device::kChipIdM29DW323DB, BottomBootLayout()}};
}

struct CEmulator::Impl
{
    struct Connection
    {
        int fd = -1;
        bool writePipe = false; // PIPE01: the host writes; PIPE00: the host reads
        pid_t pid = 0;
        uint64_t id = 0;
        uint64_t pairedRead = 0; // for a PIPE01 connection: its PIPE00 connection's id
        CCommandInterpreter::Session session;
    };

    EmulatorOptions options;
    mutable std::mutex mutex; // guards the model, the interpreter and the folder's state
    std::optional<CDeviceModel> model;
    std::optional<CCommandInterpreter> interpreter;
    CDeviceFolder folder;
    std::vector<Connection> connections;
    uint64_t nextConnectionId = 1;
    std::unique_ptr<CStateWriter> writer;
    int stateLockFd = -1;
    int wakeFd = -1;
    int finishedFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    std::thread thread;
    bool started = false;

    // Persistence bookkeeping (server thread only).
    uint64_t submittedGeneration = 0;
    Clock::time_point lastChange{};
    Clock::time_point firstUnsaved{};
    std::optional<Clock::time_point> reattachAt;

    Clock::duration persistDelay() const { return options.persistDelay; }

    void Log(const std::string& line) const
    {
        if (options.log)
        {
            options.log(line);
        }
    }

    void Run();
    void AcceptAll(int listener, bool writePipe);
    void CloseConnections();
    void OnWriteMessage(size_t index, std::span<const uint8_t> message);
    Response Serve(CCommandInterpreter::Session& session, std::span<const uint8_t> message,
                   const std::string& host);
    Connection* ReadPipeFor(Connection& writeConn);
    Connection* AcceptAndPair(size_t writeIndex);
    void SendReply(Connection& target, const std::vector<uint8_t>& reply);
    bool WaitInterruptible(std::chrono::microseconds d);
    void DetachNow();
    void PersistIfDue(Clock::time_point now, bool force);
    int PollTimeoutMs(Clock::time_point now) const;
};

CEmulator::CEmulator(EmulatorOptions options) : m_impl(std::make_unique<Impl>())
{
    m_impl->options = std::move(options);
    m_impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_impl->finishedFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CEmulator::~CEmulator()
{
    Stop();
    ::close(m_impl->wakeFd);
    ::close(m_impl->finishedFd);
}

bool CEmulator::Start(std::string& error)
{
    Impl& d = *m_impl;
    if (d.started)
    {
        error = "already started";
        return false;
    }
    if (d.wakeFd < 0 || d.finishedFd < 0)
    {
        error = std::string("cannot create an event descriptor: ") + std::strerror(errno);
        return false;
    }
    for (const ChipConfig& chip : d.options.chips)
    {
        if (chip.chipId != 0 && chip.sectors.empty())
        {
            error = "a fitted chip needs a sector layout";
            return false;
        }
    }

    auto fail = [&d]
    {
        d.writer.reset();
        if (d.stateLockFd >= 0)
        {
            ::close(d.stateLockFd);
            d.stateLockFd = -1;
        }
        return false;
    };
    DeviceState state;
    if (d.options.statePath)
    {
        const std::filesystem::path& path = *d.options.statePath;
        // One emulator per state file: a second one would overwrite the first one's saves.
        d.stateLockFd = LockStateFile(path, error);
        if (d.stateLockFd < 0 ||
            (!d.options.resetState && LoadState(path, state, error) == LoadResult::Invalid))
        {
            return fail();
        }
        d.writer = std::make_unique<CStateWriter>(path);
    }
    if (d.options.prepareState && !d.options.prepareState(state, error))
    {
        return fail();
    }
    d.model.emplace(d.options.chips, std::move(state));
    d.interpreter = CCommandInterpreter::Create(*d.model, d.options.interpreter, error);
    if (!d.interpreter ||
        (d.options.socketBus && !d.folder.Attach(d.options.root, d.options.name, error)))
    {
        return fail();
    }
    d.stopping = false;
    d.finished = false;
    d.submittedGeneration = d.model->Generation();
    if (d.writer && (d.options.resetState || d.options.prepareState))
    {
        // What was loaded into the state belongs in the file at once.
        d.writer->Submit(d.model->State(), d.submittedGeneration);
    }
    else if (d.writer)
    {
        d.writer->MarkSaved(d.submittedGeneration);
    }
    d.started = true;
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

void CEmulator::Stop()
{
    Impl& d = *m_impl;
    if (!d.started)
    {
        return;
    }
    d.stopping = true;
    Signal(d.wakeFd);
    d.thread.join();
    {
        std::lock_guard lock(d.mutex);
        d.CloseConnections();
        d.folder.Detach();
        d.PersistIfDue(Clock::now(), true);
    }
    if (d.writer)
    {
        std::string error;
        if (!d.writer->WaitSaved(d.model->Generation(), error))
        {
            d.Log("state not saved: " + error);
        }
        d.writer.reset();
    }
    if (d.stateLockFd >= 0)
    {
        ::close(d.stateLockFd);
        d.stateLockFd = -1;
    }
    d.started = false;
}

int CEmulator::FinishedFd() const
{
    return m_impl->finishedFd;
}
bool CEmulator::Finished() const
{
    return m_impl->finished;
}

bool CEmulator::IsAttached() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->folder.IsAttached();
}

std::filesystem::path CEmulator::DevicePath() const
{
    return m_impl->options.root / m_impl->options.name;
}

DeviceState CEmulator::StateSnapshot() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->model ? m_impl->model->State() : DeviceState{};
}

bool CEmulator::WaitUntilQuiet(std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    for (;;)
    {
        {
            std::lock_guard lock(m_impl->mutex);
            if (m_impl->connections.empty())
            {
                return true;
            }
        }
        if (Clock::now() >= deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

uint64_t CEmulator::CommandCount() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->interpreter ? m_impl->interpreter->CommandCount() : 0;
}

bool CEmulator::FlushState(std::string& error)
{
    Impl& d = *m_impl;
    if (!d.writer)
    {
        return true;
    }
    uint64_t generation = 0;
    {
        std::lock_guard lock(d.mutex);
        generation = d.model->Generation();
        d.writer->Submit(d.model->State(), generation);
    }
    return d.writer->WaitSaved(generation, error);
}

Response CEmulator::Deliver(CCommandInterpreter::Session& session, std::span<const uint8_t> message)
{
    Response r;
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->interpreter)
        {
            return r;
        }
        r = m_impl->Serve(session, message, "");
    }
    // The server thread schedules the save and the erase's end from the changed state.
    Signal(m_impl->wakeFd);
    return r;
}

void CEmulator::Impl::PersistIfDue(Clock::time_point now, bool force)
{
    if (!writer || model->Generation() == submittedGeneration)
    {
        return;
    }
    if (force || now - lastChange >= persistDelay() ||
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
        consider(std::min(lastChange + persistDelay(), firstUnsaved + options.persistMaxDelay));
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

void CEmulator::Impl::Run()
{
    std::vector<uint8_t> buffer(kReceiveBufferBytes);
    std::vector<pollfd> fds;
    while (!stopping)
    {
        fds.clear();
        int timeoutMs = 0;
        {
            std::lock_guard lock(mutex);
            const auto now = Clock::now();
            if (model->Advance(now))
            {
                lastChange = now;
            }
            if (reattachAt && now >= *reattachAt)
            {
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
                    Signal(finishedFd);
                }
            }
            PersistIfDue(now, false);
            timeoutMs = PollTimeoutMs(now);
            fds.push_back({wakeFd, POLLIN, 0});
            if (folder.IsAttached())
            {
                fds.push_back({folder.ReadListener(), POLLIN, 0});
                fds.push_back({folder.WriteListener(), POLLIN, 0});
            }
            for (const Connection& c : connections)
            {
                fds.push_back({c.fd, POLLIN, 0});
            }
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
        {
            Log(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        if (fds[0].revents & POLLIN)
        {
            Drain(wakeFd);
        }
        if (stopping)
        {
            break;
        }

        std::lock_guard lock(mutex);
        if (!folder.IsAttached())
        {
            continue;
        }
        if (fds[1].revents & POLLIN)
        {
            AcceptAll(folder.ReadListener(), false);
        }
        if (fds[2].revents & POLLIN)
        {
            AcceptAll(folder.WriteListener(), true);
        }

        // The connections that were polled are the first ones in the list, in order.
        const size_t polled = fds.size() >= 3 ? fds.size() - 3 : 0;
        for (size_t i = 0; i < polled && i < connections.size() && folder.IsAttached(); ++i)
        {
            const short revents = fds[3 + i].revents;
            if (revents == 0)
            {
                continue;
            }
            Connection& c = connections[i];
            const ssize_t n = ::recv(c.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
            {
                continue;
            }
            // 0 bytes is an end of file only when the peer hung up: an empty message is legal.
            const bool hungUp = n < 0 || (n == 0 && (revents & (POLLHUP | POLLERR)) != 0);
            if (hungUp)
            {
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            if (c.writePipe)
            {
                OnWriteMessage(i, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
                // A write's data follows its packet at once: take it without another poll.
                if (folder.IsAttached() && connections[i].session.pendingWrite)
                {
                    const ssize_t data =
                        ::recv(connections[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (data > 0)
                    {
                        OnWriteMessage(
                            i, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(data)));
                    }
                }
            }
            // Anything a host writes on its read pipe means nothing and is dropped.
        }
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    }
}

void CEmulator::Impl::AcceptAll(int listener, bool writePipe)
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
        Connection c;
        c.fd = fd;
        c.writePipe = writePipe;
        c.pid = cred.pid;
        c.id = nextConnectionId++;
        connections.push_back(std::move(c));
    }
}

CEmulator::Impl::Connection* CEmulator::Impl::ReadPipeFor(Connection& writeConn)
{
    auto byId = [&](uint64_t id) -> Connection*
    {
        for (Connection& c : connections)
        {
            if (c.fd >= 0 && c.id == id)
            {
                return &c;
            }
        }
        return nullptr;
    };
    if (Connection* paired = byId(writeConn.pairedRead))
    {
        return paired;
    }
    // Pair with the oldest PIPE00 connection of the same process that no PIPE01 holds yet and
    // whose host is still there: a host opens PIPE00 then PIPE01, so pairs opened one after the
    // other (or by two threads at once) match up in order.
    Connection* best = nullptr;
    for (Connection& c : connections)
    {
        if (c.fd < 0 || c.writePipe || c.pid != writeConn.pid)
        {
            continue;
        }
        const bool taken =
            std::any_of(connections.begin(), connections.end(),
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

CEmulator::Impl::Connection* CEmulator::Impl::AcceptAndPair(size_t writeIndex)
{
    if (Connection* target = ReadPipeFor(connections[writeIndex]))
    {
        return target;
    }
    // A host connects PIPE00 before PIPE01, so the connection a reply goes to is at the latest
    // waiting in the backlog by the time its first command can be read.
    AcceptAll(folder.ReadListener(), false);
    return ReadPipeFor(connections[writeIndex]);
}

Response CEmulator::Impl::Serve(CCommandInterpreter::Session& session,
                                std::span<const uint8_t> message, const std::string& host)
{
    const auto now = Clock::now();
    const uint64_t before = model->Generation();
    Response r = interpreter->OnMessage(session, message, now);
    if (model->Generation() != before)
    {
        if (submittedGeneration == before)
        {
            firstUnsaved = now;
        }
        lastChange = now;
    }
    if (!r.log.empty())
    {
        Log(host + r.log);
    }
    return r;
}

void CEmulator::Impl::OnWriteMessage(size_t index, std::span<const uint8_t> message)
{
    const pid_t pid = connections[index].pid;
    Response r = Serve(connections[index].session, message, "pid " + std::to_string(pid) + ": ");
    if (r.busyTime.count() > 0 && !WaitInterruptible(r.busyTime))
    {
        return; // stopping
    }
    if (r.reply)
    {
        Connection* target = AcceptAndPair(index);
        if (target == nullptr)
        {
            Log("pid " + std::to_string(pid) + ": reply dropped, no read pipe from that process");
        }
        else
        {
            SendReply(*target, *r.reply);
        }
    }
    if (r.detach)
    {
        DetachNow();
    }
}

void CEmulator::Impl::SendReply(Connection& target, const std::vector<uint8_t>& reply)
{
    auto send = [&]
    { return ::send(target.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0; };
    pollfd p{target.fd, POLLOUT, 0};
    if (!send() && (errno != EAGAIN || ::poll(&p, 1, kReplySendTimeoutMs) <= 0 || !send()))
    {
        Log("pid " + std::to_string(target.pid) + ": reply of " + std::to_string(reply.size()) +
            " bytes not delivered: " + std::strerror(errno));
    }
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

void CEmulator::Impl::CloseConnections()
{
    for (Connection& c : connections)
    {
        if (c.fd >= 0)
        {
            ::close(c.fd);
            c.fd = -1;
        }
    }
}

void CEmulator::Impl::DetachNow()
{
    // The folder goes first, so a host that sees its pipes break finds no device any more.
    folder.Detach();
    CloseConnections();
    if (options.reattachAfter)
    {
        reattachAt = Clock::now() + *options.reattachAfter;
        Log("detached; back in " + std::to_string(options.reattachAfter->count()) + " ms");
    }
    else
    {
        Log("detached");
        finished = true;
        Signal(finishedFd);
    }
}

} // namespace tavrin::emu
