// SPDX-License-Identifier: GPL-3.0-or-later
// The emulator's presence on the socket bus: one folder under the bus root holding the two
// listening SOCK_SEQPACKET sockets PIPE00 (device to host) and PIPE01 (host to device), and a
// lock file that tells a live emulator from the leftovers of one that was killed.
#pragma once

#include <filesystem>
#include <string>

namespace tavrin::emu
{

inline constexpr const char* kLockFileName = ".tavrin-emu.lock";

// Checks (and creates, mode 0700) the root folder of the bus, as the bus itself does, and that
// it is writable. False with a message saying why the root cannot be used.
bool PrepareRoot(const std::filesystem::path& root, std::string& error);

class CDeviceFolder
{
public:
    CDeviceFolder() = default;
    ~CDeviceFolder();
    CDeviceFolder(const CDeviceFolder&) = delete;
    CDeviceFolder& operator=(const CDeviceFolder&) = delete;

    // Creates root/name with both sockets listening. Refuses a folder held by a live emulator
    // or one that is not an emulator's; clears the leftovers of a dead one.
    bool Attach(const std::filesystem::path& root, const std::string& name, std::string& error);
    // Closes the sockets and removes the folder.
    void Detach();

    bool IsAttached() const { return m_lockFd >= 0; }
    int ReadListener() const { return m_listen00; }
    int WriteListener() const { return m_listen01; }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
    int m_lockFd = -1;
    int m_listen00 = -1;
    int m_listen01 = -1;
};

} // namespace tavrin::emu
