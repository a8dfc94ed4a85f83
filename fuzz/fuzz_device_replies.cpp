// SPDX-License-Identifier: GPL-3.0-or-later
// Every reply the host reads from the device, from arbitrary bytes: chip id, status, erase
// counter, ROM mode, Save RAM capacity, the identity record, and the games list or single game
// header read back from flash. The fuzzer is the device: it listens on a device folder of its
// own, queues the input's replies on the read pipe before the host asks, and drains what the
// host writes. Nothing may be read or written past a buffer, and no call may hang.
#include "backups/device_games.h"
#include "device/device_link.h"
#include "device/device_transport.h"
#include "device/socket_bus.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

using tavrin::device::CDeviceLink;

constexpr std::size_t kLongestReply = 8192; // the link's reply buffer
constexpr int kOperations = 9;

struct Device
{
    int listenRead = -1;
    int listenWrite = -1;
};

Device& TheDevice()
{
    static Device device = []
    {
        char pattern[] = "/tmp/fuzz-device-XXXXXX";
        const char* root = ::mkdtemp(pattern);
        if (root == nullptr)
            std::abort();
        static const std::string made = root;
        std::atexit([] { std::filesystem::remove_all(made); });
        // A reply that did not come is a time-out; keep it short so each costs a millisecond.
        ::setenv("TAVRIN_DEVICE_DIR", root, 1);
        ::setenv("TAVRIN_READ_TIMEOUT_MS", "1", 1);
        ::unsetenv("TAVRIN_DEVICE");
        const std::filesystem::path folder = std::filesystem::path(root) / "dev0";
        std::filesystem::create_directory(folder);
        Device d;
        d.listenRead = tavrin::device::ListenSeqPacket(folder / tavrin::device::kReadPipeName, 4);
        d.listenWrite = tavrin::device::ListenSeqPacket(folder / tavrin::device::kWritePipeName, 4);
        if (d.listenRead < 0 || d.listenWrite < 0)
            std::abort();
        CDeviceLink::SetMessageHandler([](std::string_view) {});
        return d;
    }();
    return device;
}

void Drain(int fd)
{
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0)
    {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    Device& device = TheDevice();
    // Short erase waits: the replies run out long before a real wait would.
    tavrin::device::DeviceTarget target = tavrin::device::DefaultTarget();
    target.options.erasePoll = std::chrono::milliseconds(1);
    target.options.eraseWaitLimit = std::chrono::milliseconds(20);
    tavrin::device::DeviceSession session;
    if (!session.Acquire(target))
        std::abort();
    CDeviceLink link(session);
    if (!link.Open(false))
        std::abort();
    const int read = ::accept4(device.listenRead, nullptr, nullptr, SOCK_CLOEXEC);
    const int write = ::accept4(device.listenWrite, nullptr, nullptr, SOCK_CLOEXEC);
    if (read < 0 || write < 0)
        std::abort();

    // After the operation byte: replies, each a 2-byte length (low first) and its bytes.
    const int operation = data[0] % kOperations;
    std::size_t at = 1;
    while (at + 2 <= size)
    {
        std::size_t length = data[at] | (data[at + 1] << 8);
        at += 2;
        length = std::min({length, size - at, kLongestReply});
        if (::send(read, data + at, length, MSG_DONTWAIT) < 0)
            break;
        at += length;
    }

    tavrin::device::DeviceInfoRecord info;
    std::uint32_t value = 0;
    std::uint8_t status = 0;
    std::vector<tavrin::backups::GameEntry> games;
    switch (operation)
    {
    case 0:
        link.GetChipId(0x00);
        break;
    case 1:
        link.QueryDeviceInfo(info);
        break;
    case 2:
        link.AccessEraseCounter(value, 0x26);
        break;
    case 3:
        link.GetStatus(status);
        break;
    case 4:
        link.SetRomMode(0, 0);
        break;
    case 5:
        link.GetSaveRamCapacity();
        break;
    case 6:
        link.EraseSector(0x10000, true);
        break;
    case 7:
        tavrin::backups::FillGamesFromMenu(link, games);
        break;
    default:
        tavrin::backups::ReadDeviceGames(link);
        break;
    }
    for (const auto& game : games)
        if (game.title.size() > 2 * tavrin::content::kGameTitleBytes)
            std::abort(); // a title is cut to its field: ISO-8859-1 is at most 2 UTF-8 bytes
    if (games.size() > tavrin::backups::kMaxListedGames)
        std::abort();

    link.Close();
    Drain(write);
    ::close(read);
    ::close(write);
    return 0;
}
