// SPDX-License-Identifier: GPL-3.0-or-later
// The usbfs side of the emulated USB device. umockdev hands every ioctl on the device node to
// OnIoctl on its own thread; URBs are queued here and finished the way a host controller
// finishes them: an OUT URB once the device took its data, an IN URB when it is full or a
// short packet (or a zero-length one) ends the device's reply. The device's commands run on a
// thread of their own so that a busy device never holds up the ioctl thread (a host waiting
// for a reply keeps polling, and its time-out must be able to discard the URB).
#include "emulator/usb/usb_testbed.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <umockdev.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_init();
#endif

namespace tavrin::emu::usb
{
namespace
{

constexpr std::uint8_t kInEndpoint = 0x81;
constexpr std::uint8_t kOutEndpoint = 0x01;
constexpr unsigned kInterface = 0;
constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";
constexpr const char* kBoundDriverName = "testbed-driver";
// What a usbfs of Linux 4.x and later offers; with scatter-gather one transfer is one URB.
constexpr std::uint32_t kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
    USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

using Bytes = std::vector<std::uint8_t>;

void Put16(std::string& s, std::uint16_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

// One submitted URB, from its submission to its reaping.
struct Urb
{
    std::uint64_t client = 0;
    UMockdevIoctlData* urb = nullptr;    // the URB in the client's memory
    UMockdevIoctlData* buffer = nullptr; // its buffer
    bool in = false;
    int length = 0;
    Bytes data; // OUT: what the host sent; IN: what the device put in so far
    int status = 0;

    Urb() = default;
    Urb(const Urb&) = delete;
    Urb& operator=(const Urb&) = delete;
    ~Urb()
    {
        if (buffer)
            g_object_unref(buffer);
        if (urb)
            g_object_unref(urb);
    }
    gulong Address() const { return urb->client_addr; }
};
using UrbPtr = std::shared_ptr<Urb>;

struct Client
{
    std::uint64_t id = 0;
    // A descriptor of our own for the testbed's end of the program's connection: the program
    // is gone once the other end is closed (-1 when the connection could not be told apart).
    int connection = -1;
    ino_t inode = 0; // the connection's socket
    bool claimed = false;
    std::deque<UrbPtr> done; // finished, waiting to be reaped, in finishing order
};

// Whether fd is a connection accepted on the Unix socket at path; inode tells its socket.
bool AcceptedOn(int fd, const std::string& path, ino_t& inode)
{
    struct stat st
    {
    };
    sockaddr_un address{};
    socklen_t length = sizeof address;
    int listening = 1;
    socklen_t size = sizeof listening;
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sun_family != AF_UNIX ||
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening ||
        length <= offsetof(sockaddr_un, sun_path))
        return false;
    inode = st.st_ino;
    const std::size_t n = ::strnlen(address.sun_path, length - offsetof(sockaddr_un, sun_path));
    return std::string_view(address.sun_path, n) == path;
}

} // namespace

bool CBulkInQueue::Fill(Bytes& data, std::size_t length, int& status)
{
    status = 0;
    while (!m_replies.empty())
    {
        const Bytes& reply = m_replies.front();
        const std::size_t left = reply.size() - m_offset;
        std::size_t take = std::min(left, length - std::min(length, data.size()));
        const bool overflow = take < left && take % kBulkPacketBytes != 0;
        if (overflow)
            take -= take % kBulkPacketBytes;
        data.insert(data.end(), reply.begin() + static_cast<std::ptrdiff_t>(m_offset),
                    reply.begin() + static_cast<std::ptrdiff_t>(m_offset + take));
        m_offset += overflow ? std::min(left, take + kBulkPacketBytes) : take;
        const bool replyDone = m_offset >= reply.size();
        const bool shortEnd = replyDone && reply.size() % kBulkPacketBytes != 0;
        const bool zeroLength = reply.empty();
        if (replyDone)
        {
            m_replies.pop_front();
            m_offset = 0;
        }
        if (overflow)
        {
            status = -EOVERFLOW;
            return true;
        }
        if (shortEnd || zeroLength || data.size() >= length)
            return true;
    }
    return false;
}

void CBulkInQueue::Clear()
{
    m_replies.clear();
    m_offset = 0;
}

std::string TestbedPreload(const char* current)
{
    std::string sanitizers, others;
#if defined(__SANITIZE_ADDRESS__)
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&__asan_init), &info) && info.dli_fname)
        sanitizers = info.dli_fname;
#endif
    const std::string list = current ? current : "";
    for (std::size_t at = 0; at < list.size();)
    {
        std::size_t end = list.find_first_of(": ", at);
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = list.substr(at, end - at);
        const bool sanitizer = entry.find("libasan") != std::string::npos ||
                               entry.find("libtsan") != std::string::npos;
        std::string& target = sanitizer ? sanitizers : others;
        if (!entry.empty() && entry.find(kPreloadLibrary) == std::string::npos &&
            target.find(entry) == std::string::npos)
            target += (target.empty() ? "" : ":") + entry;
        at = end + 1;
    }
    std::string result = sanitizers;
    result += (result.empty() ? "" : ":") + std::string(kPreloadLibrary);
    if (!others.empty())
        result += ":" + others;
    return result;
}

std::string DescriptorBytes(std::uint16_t vendorId, std::uint16_t productId)
{
    std::string d;
    // Device: USB 2.0, class per interface, 64-byte control endpoint, no strings, one
    // configuration.
    d += "\x12\x01";
    Put16(d, 0x0200);
    d += std::string("\x00\x00\x00\x40", 4);
    Put16(d, vendorId);
    Put16(d, productId);
    Put16(d, 0x0100);
    d += std::string("\x00\x00\x00\x01", 4);
    // Configuration 1: one interface, bus-powered, 100 mA.
    d += "\x09\x02";
    Put16(d, 9 + 9 + 7 + 7);
    d += std::string("\x01\x01\x00\x80\x32", 5);
    // Interface 0: vendor class, two endpoints.
    d += std::string("\x09\x04\x00\x00\x02\xFF\x00\x00\x00", 9);
    for (std::uint8_t ep : {kInEndpoint, kOutEndpoint})
    {
        d += "\x07\x05";
        d += static_cast<char>(ep);
        d += '\x02'; // bulk
        Put16(d, kBulkPacketBytes);
        d += '\x00';
    }
    return d;
}

struct CUsbTestbed::Impl
{
    CEmulator& emulator;
    UsbTestbedOptions options;
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    std::string syspath;

    // Everything below is guarded by mutex (a pthread mutex: ThreadSanitizer knows it).
    mutable std::mutex mutex;
    std::condition_variable wake; // the device thread: a new OUT URB, or stopping
    std::map<UMockdevIoctlClient*, Client> clients;
    std::uint64_t nextClient = 1;
    std::string socketPath;      // where the programs' connections for the node are made
    std::set<ino_t> connections; // the sockets given to clients that umockdev has not closed
    // Clients dropped while umockdev still holds their connections open, with their sockets.
    // Most are closed a moment later; the connection of a program that died before it had the
    // answer to a request stays open to the end (umockdev cannot write the answer and reads
    // nothing more from it).
    std::vector<std::pair<UMockdevIoctlClient*, ino_t>> abandoned;
    std::deque<UrbPtr> outQueue;  // OUT URBs the device has not taken yet
    std::deque<UrbPtr> inPending; // IN URBs waiting for the device's data, oldest first
    CBulkInQueue in;              // what the device sent and no transfer took yet
    bool driverBound = false;
    bool unplugged = false;
    bool detachPending = false; // the device leaves once the host took its last reply
    bool stopping = false;
    std::thread device;

    Impl(CEmulator& e, UsbTestbedOptions o) : emulator(e), options(std::move(o)) {}

    void Log(const std::string& line) const
    {
        if (options.log)
            options.log(line);
    }

    Client* ClientById(std::uint64_t id)
    {
        for (auto& [key, c] : clients)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    void Finish(const UrbPtr& urb, int status)
    {
        urb->status = status;
        if (Client* c = ClientById(urb->client))
            c->done.push_back(urb);
    }

    // Moves the device's reply bytes into waiting IN URBs.
    void Match()
    {
        while (!inPending.empty() && !in.Empty())
        {
            const UrbPtr urb = inPending.front();
            int status = 0;
            if (!in.Fill(urb->data, static_cast<std::size_t>(urb->length), status))
                return;
            inPending.pop_front();
            Finish(urb, status);
        }
        if (detachPending && in.Empty())
            wake.notify_all();
    }

    // Pending and later URBs fail as on a device that is gone.
    void UnplugLocked(const std::string& why)
    {
        if (unplugged)
            return;
        unplugged = true;
        Log("usb: unplugged (" + why + ")");
        for (auto* queue : {&outQueue, &inPending})
        {
            for (const UrbPtr& urb : *queue)
                Finish(urb, -ESHUTDOWN);
            queue->clear();
        }
        in.Clear();
    }

    void Unplug(std::unique_lock<std::mutex>& lock, const std::string& why)
    {
        if (unplugged)
            return;
        UnplugLocked(why);
        lock.unlock();
        // Before the removal: this umockdev sends no remove event of its own.
        umockdev_testbed_uevent(testbed, syspath.c_str(), "remove");
        umockdev_testbed_remove_device(testbed, syspath.c_str());
        lock.lock();
    }

    void RunDevice()
    {
        CCommandInterpreter::Session session;
        std::unique_lock lock(mutex);
        for (;;)
        {
            wake.wait(lock, [&]
                      { return stopping || !outQueue.empty() || (detachPending && in.Empty()); });
            if (stopping)
                return;
            if (detachPending)
            {
                // Taken, or the host moved on to its next command without it.
                detachPending = false;
                Unplug(lock, "the device detached");
                continue;
            }
            const UrbPtr urb = outQueue.front();
            outQueue.pop_front();
            if (options.unplugAfter && !session.pendingWrite &&
                emulator.CommandCount() >= *options.unplugAfter)
            {
                Finish(urb, -ESHUTDOWN);
                Unplug(lock, "after " + std::to_string(*options.unplugAfter) + " commands");
                continue;
            }
            lock.unlock();
            const Response r = emulator.Deliver(session, urb->data);
            lock.lock();
            Finish(urb, unplugged ? -ESHUTDOWN : 0);
            if (r.busyTime.count() > 0)
            {
                if (wake.wait_for(lock, r.busyTime, [&] { return stopping; }))
                    return;
            }
            if (unplugged)
                continue;
            if (r.reply)
            {
                in.Send(*r.reply);
                Match();
            }
            if (r.detach && in.Empty())
                Unplug(lock, "the device detached");
            else if (r.detach)
                detachPending = true;
        }
    }

    // --- the ioctl thread ---

    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        static_cast<Impl*>(self)->Ioctl(client);
        return TRUE;
    }

    static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* d = static_cast<Impl*>(self);
        std::lock_guard lock(d->mutex);
        d->Register(client);
    }

    static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* d = static_cast<Impl*>(self);
        std::lock_guard lock(d->mutex);
        auto it = d->clients.find(client);
        if (it != d->clients.end())
            d->Drop(it);
    }

    Client& Register(UMockdevIoctlClient* client)
    {
        Client& c = clients[client];
        if (c.id == 0)
        {
            // Held, so that a client that went away can still be asked whether it is there.
            g_object_ref(client);
            c.id = nextClient++;
            c.connection = NewConnection(c.inode);
        }
        return c;
    }

    // The connection umockdev accepted just now, duplicated. umockdev tells of a new client
    // right after accepting it, on the thread that accepts them all, so the one socket of the
    // node's path not yet seen is this client's.
    int NewConnection(ino_t& inode)
    {
        DIR* dir = ::opendir("/proc/self/fd");
        if (!dir)
            return -1;
        int found = -1;
        unsigned candidates = 0;
        while (const dirent* entry = ::readdir(dir))
        {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            ino_t socket = 0;
            if (end != entry->d_name && !*end && fd != ::dirfd(dir) &&
                AcceptedOn(static_cast<int>(fd), socketPath, socket) && !connections.count(socket))
            {
                ++candidates;
                found = static_cast<int>(fd);
                inode = socket;
            }
        }
        ::closedir(dir);
        if (candidates != 1)
        {
            Log("usb: a program's connection was not told apart (" + std::to_string(candidates) +
                " new ones)");
            return -1;
        }
        connections.insert(inode);
        return ::fcntl(found, F_DUPFD_CLOEXEC, 0);
    }

    // Whether the program of a client is gone: umockdev says so, or the program's end of the
    // connection is closed, as the kernel closes a dead program's descriptor of the device.
    // umockdev's word is not enough: it learns of a close only by reading, and it stops
    // reading a connection whose program died while a request of it was being answered.
    static bool Gone(UMockdevIoctlClient* client, const Client& c)
    {
        if (!umockdev_ioctl_client_get_connected(client))
            return true;
        if (c.connection < 0)
            return false;
        pollfd p{c.connection, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
    }

    // A program that ended without closing (killed) leaves no claim and no URBs, as the kernel
    // releases them when its descriptor closes.
    void Drop(std::map<UMockdevIoctlClient*, Client>::iterator it)
    {
        const std::uint64_t id = it->second.id;
        auto mine = [id](const UrbPtr& u) { return u->client == id; };
        std::erase_if(inPending, mine);
        std::erase_if(outQueue, mine);
        if (it->second.claimed)
        {
            // Replies still queued were the gone program's: unless the testbed keeps them
            // as a real device does, the next program does not meet them.
            if (!options.keepReplies)
                in.Clear();
            Log("usb: interface 0 released (its program is gone)");
        }
        if (it->second.connection >= 0)
            ::close(it->second.connection);
        abandoned.emplace_back(it->first, it->second.inode);
        clients.erase(it);
    }

    // The clients whose connections umockdev has closed meanwhile are let go.
    void ReleaseClosed()
    {
        std::erase_if(abandoned,
                      [this](const auto& a)
                      {
                          if (umockdev_ioctl_client_get_connected(a.first))
                              return false;
                          connections.erase(a.second);
                          g_object_unref(a.first);
                          return true;
                      });
    }

    void DropVanished(UMockdevIoctlClient* current)
    {
        for (auto it = clients.begin(); it != clients.end();)
        {
            auto next = std::next(it);
            if (it->first != current && Gone(it->first, it->second))
                Drop(it);
            it = next;
        }
        ReleaseClosed();
    }

    // The argument's memory in the client, fetched; null (and EFAULT sent) when unreachable.
    static UMockdevIoctlData* Resolve(UMockdevIoctlClient* client, UMockdevIoctlData* data,
                                      std::size_t offset, std::size_t length)
    {
        GError* error = nullptr;
        UMockdevIoctlData* r = umockdev_ioctl_data_resolve(data, offset, length, &error);
        if (!r)
        {
            g_clear_error(&error);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
        }
        return r;
    }

    template <typename T> static T Get(UMockdevIoctlData* data, std::size_t offset = 0)
    {
        T v{};
        std::memcpy(&v, data->data + offset, sizeof v);
        return v;
    }

    template <typename T> static void Set(UMockdevIoctlData* data, std::size_t offset, T v)
    {
        umockdev_ioctl_data_update(data, offset, reinterpret_cast<guint8*>(&v), sizeof v);
    }

    void Ioctl(UMockdevIoctlClient* client)
    {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::unique_lock lock(mutex);
        DropVanished(client);
        Client& me = Register(client);
        auto complete = [client](long result, int error)
        { umockdev_ioctl_client_complete(client, result, error); };

        if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB)
        {
            if (me.done.empty())
                return complete(-1, unplugged ? ENODEV : EAGAIN);
            UMockdevIoctlData* slot = Resolve(client, arg, 0, sizeof(void*));
            if (!slot)
                return;
            const UrbPtr urb = me.done.front();
            me.done.pop_front();
            const int actual =
                urb->in ? static_cast<int>(urb->data.size()) : (urb->status == 0 ? urb->length : 0);
            if (urb->in && !urb->data.empty())
                umockdev_ioctl_data_update(urb->buffer, 0, urb->data.data(),
                                           static_cast<gint>(urb->data.size()));
            Set<int>(urb->urb, offsetof(usbdevfs_urb, status), urb->status);
            Set<int>(urb->urb, offsetof(usbdevfs_urb, actual_length), actual);
            umockdev_ioctl_data_set_ptr(slot, 0, urb->urb);
            complete(0, 0);
            g_object_unref(slot);
            return;
        }
        if (unplugged)
            return complete(-1, ENODEV);

        switch (request)
        {
        case USBDEVFS_GET_CAPABILITIES:
        {
            UMockdevIoctlData* caps = Resolve(client, arg, 0, sizeof(std::uint32_t));
            if (!caps)
                return;
            Set<std::uint32_t>(caps, 0, kCapabilities);
            complete(0, 0);
            g_object_unref(caps);
            return;
        }
        case USBDEVFS_GETDRIVER:
        {
            UMockdevIoctlData* gd = Resolve(client, arg, 0, sizeof(usbdevfs_getdriver));
            if (!gd)
                return;
            const bool usbfs = std::any_of(clients.begin(), clients.end(),
                                           [](const auto& c) { return c.second.claimed; }) ||
                               options.claimedElsewhere;
            const char* name = usbfs ? "usbfs" : driverBound ? kBoundDriverName : nullptr;
            if (Get<unsigned>(gd) != kInterface || !name)
                complete(-1, ENODATA);
            else
            {
                char driver[USBDEVFS_MAXDRIVERNAME + 1] = {};
                std::strncpy(driver, name, USBDEVFS_MAXDRIVERNAME);
                umockdev_ioctl_data_update(gd, offsetof(usbdevfs_getdriver, driver),
                                           reinterpret_cast<guint8*>(driver), sizeof driver);
                complete(0, 0);
            }
            g_object_unref(gd);
            return;
        }
        case USBDEVFS_IOCTL:
        {
            UMockdevIoctlData* io = Resolve(client, arg, 0, sizeof(usbdevfs_ioctl));
            if (!io)
                return;
            const auto cmd = Get<usbdevfs_ioctl>(io);
            g_object_unref(io);
            if (cmd.ifno != static_cast<int>(kInterface))
                return complete(-1, EINVAL);
            if (cmd.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT))
            {
                if (!driverBound)
                    return complete(-1, ENODATA);
                driverBound = false;
                Log("usb: kernel driver detached from interface 0");
                return complete(0, 0);
            }
            if (cmd.ioctl_code == static_cast<int>(USBDEVFS_CONNECT))
            {
                if (me.claimed)
                    return complete(-1, EBUSY);
                driverBound = true;
                Log("usb: kernel driver bound to interface 0 again");
                return complete(1, 0);
            }
            return complete(-1, ENOTTY);
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        {
            UMockdevIoctlData* n = Resolve(client, arg, 0, sizeof(unsigned));
            if (!n)
                return;
            const unsigned iface = Get<unsigned>(n);
            g_object_unref(n);
            if (iface != kInterface)
                return complete(-1, EINVAL);
            if (request == USBDEVFS_RELEASEINTERFACE)
            {
                if (!me.claimed)
                    return complete(-1, EINVAL);
                me.claimed = false;
                Log("usb: interface 0 released");
                return complete(0, 0);
            }
            const bool otherClaim =
                std::any_of(clients.begin(), clients.end(),
                            [&](const auto& c) { return c.second.claimed && &c.second != &me; });
            if (options.claimedElsewhere || driverBound || otherClaim)
            {
                Log("usb: claim of interface 0 refused: busy");
                return complete(-1, EBUSY);
            }
            me.claimed = true;
            Log("usb: interface 0 claimed");
            return complete(0, 0);
        }
        case USBDEVFS_SUBMITURB:
            return Submit(client, me, arg);
        case USBDEVFS_DISCARDURB:
        {
            // The argument is the URB's address itself.
            const auto address = Get<gulong>(arg);
            for (auto* queue : {&inPending, &outQueue})
            {
                auto it = std::find_if(queue->begin(), queue->end(),
                                       [&](const UrbPtr& u)
                                       { return u->client == me.id && u->Address() == address; });
                if (it != queue->end())
                {
                    const UrbPtr urb = *it;
                    queue->erase(it);
                    Finish(urb, -ENOENT);
                    return complete(0, 0);
                }
            }
            return complete(-1, EINVAL);
        }
        default:
            Log("usb: ioctl 0x" +
                [&]
                {
                    char hex[20];
                    std::snprintf(hex, sizeof hex, "%lx", request);
                    return std::string(hex);
                }() +
                " not served");
            return complete(-1, ENOTTY);
        }
    }

    void Submit(UMockdevIoctlClient* client, Client& me, UMockdevIoctlData* arg)
    {
        auto urb = std::make_shared<Urb>();
        urb->client = me.id;
        urb->urb = Resolve(client, arg, 0, sizeof(usbdevfs_urb));
        if (!urb->urb)
            return;
        const auto u = Get<usbdevfs_urb>(urb->urb);
        if (u.type != USBDEVFS_URB_TYPE_BULK ||
            (u.endpoint != kInEndpoint && u.endpoint != kOutEndpoint) || u.buffer_length < 0)
            return umockdev_ioctl_client_complete(client, -1, EINVAL);
        if (!me.claimed)
            return umockdev_ioctl_client_complete(client, -1, EBUSY);
        urb->in = u.endpoint == kInEndpoint;
        urb->length = u.buffer_length;
        if (urb->length > 0)
        {
            urb->buffer = Resolve(client, urb->urb, offsetof(usbdevfs_urb, buffer),
                                  static_cast<std::size_t>(urb->length));
            if (!urb->buffer)
                return;
        }
        if (urb->in)
        {
            inPending.push_back(urb);
            Match();
        }
        else
        {
            if (urb->buffer)
                urb->data.assign(urb->buffer->data, urb->buffer->data + urb->length);
            outQueue.push_back(urb);
            wake.notify_all();
        }
        umockdev_ioctl_client_complete(client, 0, 0);
    }
};

CUsbTestbed::CUsbTestbed(CEmulator& emulator, UsbTestbedOptions options)
    : m_impl(std::make_unique<Impl>(emulator, std::move(options)))
{
}

CUsbTestbed::~CUsbTestbed()
{
    Stop();
}

bool CUsbTestbed::Start(std::string& error)
{
    Impl& d = *m_impl;
    d.testbed = umockdev_testbed_new();
    const std::string descriptors = DescriptorBytes(d.options.vendorId, d.options.productId);
    std::string hex;
    for (unsigned char c : descriptors)
    {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", c);
        hex += b;
    }
    // Values end in a newline as the kernel writes them (libusb warns otherwise).
    const std::string description =
        std::string("P: ") + kSysfsPath + "\nN: " + (kDeviceNode + 5) +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n" + "E: DEVNAME=" + kDeviceNode +
        "\nA: busnum=1\\n\nA: devnum=2\\n\nA: speed=12\\n\nA: bConfigurationValue=1\\n\n" +
        "H: descriptors=" + hex + "\n";
    GError* gerror = nullptr;
    if (!umockdev_testbed_add_from_string(d.testbed, description.c_str(), &gerror))
    {
        error = std::string("cannot add the USB device: ") + (gerror ? gerror->message : "?");
        g_clear_error(&gerror);
        Stop();
        return false;
    }
    d.syspath = std::string("/sys") + kSysfsPath;
    d.driverBound = d.options.driverBound;
    gchar* root = umockdev_testbed_get_root_dir(d.testbed);
    d.socketPath = std::string(root) + "/ioctl" + kDeviceNode;
    d.handler = umockdev_ioctl_base_new();
    g_signal_connect(d.handler, "client-connected", G_CALLBACK(Impl::OnConnected), &d);
    g_signal_connect(d.handler, "handle-ioctl", G_CALLBACK(Impl::OnIoctl), &d);
    g_signal_connect(d.handler, "client-vanished", G_CALLBACK(Impl::OnVanished), &d);
    if (!umockdev_testbed_attach_ioctl(d.testbed, kDeviceNode, d.handler, &gerror))
    {
        error =
            std::string("cannot serve the USB device node: ") + (gerror ? gerror->message : "?");
        g_clear_error(&gerror);
        g_free(root);
        Stop();
        return false;
    }
    // The node has the mode of a device that no udev rule gives to anyone: its owner's.
    ::chmod((std::string(root) + kDeviceNode).c_str(), 0664);
    if (d.options.shared)
    {
        // Others' programs list devices, make their event sockets here and reach the ioctl
        // sockets (umockdev connects them before the node's own open decides).
        ::chmod(root, 01777);
        for (const std::string& socket :
             {std::string("/ioctl") + kDeviceNode, std::string("/ioctl/_default")})
            ::chmod((std::string(root) + socket).c_str(), 0666);
    }
    g_free(root);
    d.device = std::thread([&d] { d.RunDevice(); });
    return true;
}

void CUsbTestbed::Stop()
{
    Impl& d = *m_impl;
    {
        std::lock_guard lock(d.mutex);
        d.stopping = true;
    }
    d.wake.notify_all();
    if (d.device.joinable())
        d.device.join();
    if (d.testbed && d.handler)
    {
        umockdev_testbed_detach_ioctl(d.testbed, kDeviceNode, nullptr);
    }
    {
        std::lock_guard lock(d.mutex);
        // umockdev complains of the abandoned ones' open connections as it frees them; they
        // were told of when their programs went.
        const guint quiet = g_log_set_handler(
            nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
            [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
            {
                if (!std::strstr(message, "Destroying IoctlClient with open stream"))
                    g_log_default_handler(domain, level, message, nullptr);
            },
            nullptr);
        for (auto& [client, c] : d.clients)
        {
            if (c.connection >= 0)
                ::close(c.connection);
            d.abandoned.emplace_back(client, c.inode);
        }
        d.clients.clear();
        for (const auto& a : d.abandoned)
            g_object_unref(a.first);
        d.abandoned.clear();
        g_log_remove_handler(nullptr, quiet);
        d.outQueue.clear();
        d.inPending.clear();
    }
    if (d.handler)
    {
        g_object_unref(d.handler);
        d.handler = nullptr;
    }
    if (d.testbed)
    {
        g_object_unref(d.testbed); // removes the testbed's folder
        d.testbed = nullptr;
    }
}

bool CUsbTestbed::Unplugged() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->unplugged;
}

bool CUsbTestbed::DriverBound() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->driverBound;
}

} // namespace tavrin::emu::usb
