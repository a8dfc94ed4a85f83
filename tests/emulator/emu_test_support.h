// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the emulator tests: the shared temporary folder, and a bare host-side pipe pair
// that speaks raw packets, for the places where an exact reply shape is the point.
#pragma once

#include "support/temp_dir.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace tavrin::emu::test
{

using TempDir = tavrin::testing::TempDir;

// Builds the 8-byte command: opcode, four arguments, then the fixed trailer 55 42 43. The
// interpreter ignores a message whose trailer differs.
inline std::array<std::uint8_t, 8> Packet(std::uint8_t op, std::uint8_t a1 = 0, std::uint8_t a2 = 0,
                                          std::uint8_t a3 = 0, std::uint8_t a4 = 0)
{
    return {op, a1, a2, a3, a4, 0x55, 0x42, 0x43};
}

// The address travels as 24 bits, highest byte first: 0x206000 becomes 20 60 00, and bits above
// the 24th are dropped. The count is in blocks of 64 bytes.
inline std::array<std::uint8_t, 8> AddressPacket(std::uint8_t op, std::uint32_t address,
                                                 std::uint8_t blocks)
{
    return Packet(op, static_cast<std::uint8_t>(address >> 16),
                  static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address),
                  blocks);
}

class RawPipes
{
public:
    // Connects PIPE00 first, then PIPE01, as the host does.
    explicit RawPipes(const std::filesystem::path& device)
    {
        m_read = Connect(device / "PIPE00");
        // The second connection is not tried when the first has failed, so Ok is then false with
        // both descriptors at -1.
        m_write = m_read >= 0 ? Connect(device / "PIPE01") : -1;
    }
    ~RawPipes()
    {
        // Each descriptor is checked by itself, because PIPE00 may be connected while PIPE01 is
        // not.
        for (int fd : {m_read, m_write})
        {
            if (fd >= 0)
            {
                ::close(fd);
            }
        }
    }
    // The object owns its descriptors; a copy would close the same numbers a second time.
    RawPipes(const RawPipes&) = delete;
    RawPipes& operator=(const RawPipes&) = delete;

    bool Ok() const { return m_read >= 0 && m_write >= 0; }

    bool Send(const void* data, std::size_t size)
    {
        // MSG_NOSIGNAL turns a write to a closed peer into an error, so the test sees false
        // instead of being killed by SIGPIPE.
        return ::send(m_write, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }
    template <std::size_t N> bool Send(const std::array<std::uint8_t, N>& bytes)
    {
        return Send(bytes.data(), N);
    }
    bool Send(const std::vector<std::uint8_t>& bytes) { return Send(bytes.data(), bytes.size()); }

    // One message, cut to bufferSize; nullopt on time-out, error or end of file.
    std::optional<std::vector<std::uint8_t>> Receive(std::size_t bufferSize = 64,
                                                     int timeoutMs = 2000)
    {
        pollfd p{m_read, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0 || (p.revents & POLLIN) == 0)
        {
            return std::nullopt;
        }
        std::vector<std::uint8_t> buffer(bufferSize);
        // On a SOCK_SEQPACKET socket one recv takes one message, and whatever exceeds the buffer
        // is discarded, not kept for the next call.
        const ssize_t n = ::recv(m_read, buffer.data(), buffer.size(), 0);
        if (n <= 0 && bufferSize > 0)
        {
            return std::nullopt;
        }
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

    // True when the device closed the read pipe (EOF within the time-out).
    bool ClosedByDevice(int timeoutMs = 2000)
    {
        pollfd p{m_read, POLLIN, 0};
        // The event flags are not examined, because a hang-up may be reported without POLLIN; the
        // recv below tells the cases apart.
        if (::poll(&p, 1, timeoutMs) <= 0)
        {
            return false;
        }
        std::uint8_t byte = 0;
        // Zero means end of file. A waiting message gives false and is used up by this call, so
        // read expected replies first.
        return ::recv(m_read, &byte, 1, MSG_DONTWAIT) == 0;
    }

private:
    static int Connect(const std::filesystem::path& path)
    {
        // SOCK_SEQPACKET keeps message boundaries, so each send arrives as one packet.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string s = path.string();
        // The path must leave room for the terminating zero, which comes from the zeroed addr. A
        // longer path is refused rather than cut.
        if (fd < 0 || s.size() >= sizeof addr.sun_path)
        {
            if (fd >= 0)
            {
                ::close(fd);
            }
            return -1;
        }
        std::copy(s.begin(), s.end(), addr.sun_path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    int m_read = -1;
    int m_write = -1;
};

} // namespace tavrin::emu::test
