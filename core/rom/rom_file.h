// SPDX-License-Identifier: GPL-3.0-or-later
// Random-access access to a ROM file. The examination, the checksum and the repair go through
// RomReader so that tests and the fuzzer can hand in bytes (or a huge sparse length) directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tavrin::rom
{

class RomReader
{
public:
    virtual ~RomReader() = default;
    virtual std::uint64_t Length() const = 0;
    // Reads up to buffer.size() bytes at offset. Returns the count read: fewer at the end of the
    // file, 0 past it or on a read error.
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
};

// Bytes held in memory.
class MemoryRomReader : public RomReader
{
public:
    explicit MemoryRomReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uint64_t Length() const override { return m_bytes.size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

private:
    std::span<const std::uint8_t> m_bytes;
};

// Another reader with a few bytes replaced, as if they had been written.
class PatchedRomReader : public RomReader
{
public:
    PatchedRomReader(RomReader& base, std::uint64_t offset, std::span<const std::uint8_t> patch)
        : m_base(base), m_offset(offset), m_patch(patch)
    {
    }
    std::uint64_t Length() const override { return m_base.Length(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

private:
    RomReader& m_base;
    std::uint64_t m_offset;
    std::span<const std::uint8_t> m_patch;
};

// A regular file opened for reading, or for reading and writing in place.
class RomFile : public RomReader
{
public:
    enum class Mode
    {
        Read,
        ReadWrite,
    };

    // Only regular files open: a directory, a FIFO or a device is "cannot be opened". `whyNot`,
    // when given, gets the system's reason ("No such file or directory", "Is a directory").
    static std::optional<RomFile> Open(const std::filesystem::path& path, Mode mode,
                                       std::string* whyNot = nullptr);

    RomFile(RomFile&& other) noexcept;
    RomFile& operator=(RomFile&& other) noexcept;
    RomFile(const RomFile&) = delete;
    RomFile& operator=(const RomFile&) = delete;
    ~RomFile() override;

    std::uint64_t Length() const override { return m_length; }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
    // Writes all bytes at offset and flushes them to the disk. False on any failure.
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);

private:
    RomFile(int fd, std::uint64_t length) : m_fd(fd), m_length(length) {}
    int m_fd = -1;
    std::uint64_t m_length = 0;
};

} // namespace tavrin::rom
