// SPDX-License-Identifier: GPL-3.0-or-later
// The advisory locks behind a device session: an exclusive flock on a descriptor (the device's
// folder on the socket bus, a lock file for a USB device). The kernel drops the lock when the
// last descriptor of its open file goes, so a killed holder leaves nothing held.
#pragma once

#include "device/device_bus.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tavrin::device
{

// Holds one descriptor (and its lock) until destroyed.
class FdHold final : public DeviceHold
{
public:
    explicit FdHold(int fd) : m_fd(fd) {}
    ~FdHold() override;
    FdHold(const FdHold&) = delete;
    FdHold& operator=(const FdHold&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// Takes the lock without waiting. On success hold owns fd; otherwise fd is closed, and a lock
// held elsewhere gives Busy with the holder ("pid 4242, tavrin") when the system tells it.
DeviceResult LockExclusive(int fd, std::unique_ptr<DeviceHold>& hold);

// "pid N, NAME" of the process that holds an flock on fd's file; empty when unknown.
std::string LockHolder(int fd);

// The folder of the lock files in the runtime folder: $XDG_RUNTIME_DIR/tavrin-locks, else
// /tmp/tavrin-locks-<uid>; made with mode 0700 when missing. Refused when it is a link, not
// this user's, or writable by others.
DeviceResult LockFolder(std::filesystem::path& folder);

// Opens (creating it) and locks the lock file "KEY.lock" in LockFolder. The file stays after
// the hold: removing it could split two holders onto two files.
DeviceResult LockNamed(const std::string& key, std::unique_ptr<DeviceHold>& hold);

} // namespace tavrin::device
