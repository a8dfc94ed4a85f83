// SPDX-License-Identifier: GPL-3.0-or-later
// Archives made by the tests with libarchive's writer, and hand-made damage to them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::testing
{

enum class ArchiveKind
{
    Zip,
    SevenZip,
    Gz, // one file alone, gzip-compressed
    TarGz,
    TarXz,
};

struct ArchiveMemberSpec
{
    std::string name;
    std::vector<std::uint8_t> bytes;
};

struct ArchiveOptions
{
    std::string passphrase; // zip only: traditional encryption of every member
    bool storeOnly = false; // zip only: no compression
};

std::vector<std::uint8_t> MakeArchive(ArchiveKind kind,
                                      const std::vector<ArchiveMemberSpec>& members,
                                      const ArchiveOptions& options = {});

const char* ArchiveExtension(ArchiveKind kind);

// Rewrites the uncompressed size of every member of a zip (local and central headers) to
// `size`: a member that then expands far beyond what it declares.
void SetZipDeclaredSizes(std::vector<std::uint8_t>& zip, std::uint32_t size);

// gzip of `bytes` zero bytes, made block by block so the test never holds them.
std::vector<std::uint8_t> GzipOfZeros(std::uint64_t bytes);

} // namespace tavrin::testing
