// SPDX-License-Identifier: GPL-3.0-or-later
// ROM patches in the three formats users meet: IPS, BPS and UPS, told apart by their magic and
// applied in memory. BPS and UPS carry CRC32s of the source, the target and the patch, and a patch
// for another ROM is refused naming the expected and the found value; IPS carries none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::patch
{

// The largest ROM a patch may make (and the largest patch file read).
inline constexpr std::uint64_t kMaxPatchedBytes = 64ull << 20;
// IPS offsets are 24 bits wide; a record reaching past this is refused.
inline constexpr std::uint64_t kMaxIpsReach = 16ull << 20;

enum class PatchFormat
{
    Unknown,
    Ips,
    Bps,
    Ups,
};

std::string_view FormatName(PatchFormat format);

// By the first bytes: "PATCH", "BPS1" or "UPS1".
PatchFormat DetectPatchFormat(std::span<const std::uint8_t> patch);

struct PatchResult
{
    bool ok = false;
    std::string error; // why not, for the user
    PatchFormat format = PatchFormat::Unknown;
    std::vector<std::uint8_t> target;
};

// The patched ROM. Never reads or writes outside either buffer, never makes more than
// kMaxPatchedBytes.
PatchResult ApplyPatch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch);

// The whole patch file, refusing one larger than kMaxPatchedBytes. False with the reason.
bool ReadPatchFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
                   std::string& error);

// zlib's CRC32 of the bytes.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

} // namespace tavrin::patch
