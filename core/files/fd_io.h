// SPDX-License-Identifier: GPL-3.0-or-later
// Whole reads and writes on a file descriptor: each call resumes after a signal (EINTR) and after
// short transfers, so callers see only "all of it", "the file ended" or an error in errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>

namespace tavrin::files
{

// Reads until the buffer is full or the file ends: the count read, or -1 with errno set.
ssize_t ReadFull(int fd, std::span<std::uint8_t> buffer);
// The same from a file offset, without moving the file position.
ssize_t ReadFullAt(int fd, std::span<std::uint8_t> buffer, off_t offset);

// Writes every byte; false with errno set (EIO when the system wrote nothing without an error).
bool WriteAll(int fd, std::span<const std::uint8_t> bytes);
bool WriteAllAt(int fd, std::span<const std::uint8_t> bytes, off_t offset);

} // namespace tavrin::files
