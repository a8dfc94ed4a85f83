// SPDX-License-Identifier: GPL-3.0-or-later
// Where the SNES internal header lies in a ROM image and where its fields lie in it. Pure
// constants: the header finder, the content builder, the Backups side (which reads the header
// from the flash) and the sample games' build step all use these.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::rom
{

// Image offsets of the header at its two places (after a copier header, when there is one).
inline constexpr std::uint64_t kLoRomHeaderOffset = 0x7FC0;
inline constexpr std::uint64_t kHiRomHeaderOffset = 0xFFC0;

// Field offsets from the start of the header.
inline constexpr std::size_t kTitleBytes = 21; // at 0, padded with blanks
inline constexpr std::size_t kMakeupAt = 0x15; // map mode; bit 0 set for HiROM
inline constexpr std::size_t kRomTypeAt = 0x16;
inline constexpr std::size_t kRomSizeAt = 0x17;
inline constexpr std::size_t kSramSizeAt = 0x18;
inline constexpr std::size_t kCountryAt = 0x19;
inline constexpr std::size_t kLicenseeAt = 0x1A;
inline constexpr std::size_t kVersionAt = 0x1B;
inline constexpr std::uint64_t kComplementOffsetInHeader = 0x1C; // 2 bytes, low first
inline constexpr std::size_t kChecksumAt = 0x1E;                 // 2 bytes, low first
inline constexpr std::size_t kResetVectorAt = 0x3C;              // the native reset vector

} // namespace tavrin::rom
