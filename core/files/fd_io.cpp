// SPDX-License-Identifier: GPL-3.0-or-later
// Whole reads and writes on a file descriptor.
#include "files/fd_io.h"

#include <cerrno>
#include <unistd.h>

namespace tavrin::files
{

namespace
{

// One loop for the four calls: `step` transfers from `done` on and returns what the system
// call returned.
template <typename Step> ssize_t Transfer(std::size_t size, bool stopAtEnd, Step step)
{
    std::size_t done = 0;
    // An empty buffer makes no system call and gives 0.
    while (done < size)
    {
        const ssize_t n = step(done);
        // The interrupted call moved nothing, so the same position is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // An error hides the count of bytes already moved; errno is left for the caller.
        if (n < 0)
            return -1;
        if (n == 0)
        {
            if (stopAtEnd)
                break;
            // A zero return sets no errno, and trying again could loop forever.
            errno = EIO;
            return -1;
        }
        // After 1000 of 4096 bytes, the next step starts at 1000 and asks for 3096.
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

ssize_t ReadFull(int fd, std::span<std::uint8_t> buffer)
{
    return Transfer(buffer.size(), true,
                    [&](std::size_t done)
                    { return ::read(fd, buffer.data() + done, buffer.size() - done); });
}

ssize_t ReadFullAt(int fd, std::span<std::uint8_t> buffer, off_t offset)
{
    return Transfer(buffer.size(), true,
                    [&](std::size_t done)
                    {
                        // The offset has to advance with `done`, because pread leaves the file
                        // position alone.
                        return ::pread(fd, buffer.data() + done, buffer.size() - done,
                                       offset + static_cast<off_t>(done));
                    });
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes)
{
    // Without stopAtEnd the loop gives either the full size or -1, so a non-negative result means
    // that every byte was written.
    return Transfer(bytes.size(), false,
                    [&](std::size_t done)
                    { return ::write(fd, bytes.data() + done, bytes.size() - done); }) >= 0;
}

bool WriteAllAt(int fd, std::span<const std::uint8_t> bytes, off_t offset)
{
    return Transfer(bytes.size(), false,
                    [&](std::size_t done)
                    {
                        return ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                        offset + static_cast<off_t>(done));
                    }) >= 0;
}

} // namespace tavrin::files
