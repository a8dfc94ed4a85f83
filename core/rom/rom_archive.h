// SPDX-License-Identifier: GPL-3.0-or-later
// ROMs kept in archives (zip, 7z, gzip, tar and its compressed forms), read through libarchive
// into memory. Every bound is checked while reading, so a hostile archive costs at most the
// bounds below in memory and in bytes expanded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavrin::rom
{

// A member larger than this is not a ROM the device can hold.
inline constexpr std::uint64_t kMaxMemberBytes = 64ull << 20;
// Bytes an archive may expand to while its members are walked (skipped members count too).
inline constexpr std::uint64_t kMaxArchiveExpandedBytes = 256ull << 20;
// Members looked at before the archive is refused.
inline constexpr std::size_t kMaxArchiveMembers = 4096;

// By the file's first bytes: zip, 7z, gzip, xz, bzip2, zstd or a tar header.
bool IsArchiveFile(const std::filesystem::path& path);
bool LooksLikeArchive(std::span<const std::uint8_t> head);

// Where an archive's bytes come from: a file, or bytes in memory (the fuzzer).
struct ArchiveInput
{
    std::filesystem::path path;               // used when bytes is empty
    std::span<const std::uint8_t> bytes = {}; // else these
};

struct ArchiveListing
{
    std::string error;                 // empty when the archive could be walked
    std::vector<std::string> romNames; // the members taken as ROMs, in archive order
    // A compressed file read as one stream: a .gz whose contents look like an empty tar (a ROM
    // starting with zero blocks) is still that ROM.
    bool wholeStream = false;
};

// The ROM members: regular files named .sfc, .smc, .swc or .fig; when there is none, the one
// regular file of an archive that holds a single file (a .gz holds one unnamed file, which gets
// the archive's name without its last extension).
ArchiveListing ListArchiveRoms(const ArchiveInput& input);

struct ArchiveRead
{
    std::string error; // empty when read
    std::string member;
    std::vector<std::uint8_t> bytes;
};

// One ROM member, whole. An empty member name takes the only ROM, and refuses an archive with
// several, listing them.
ArchiveRead ReadArchiveRom(const ArchiveInput& input, const std::string& member);

} // namespace tavrin::rom
