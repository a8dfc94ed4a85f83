// SPDX-License-Identifier: GPL-3.0-or-later
// The battery-backed Save RAM as the Save RAM commands address it: four 8 KiB windows at offset
// 0x6000-0x7FFF of the banks 0x20-0x23 (0x206000, 0x216000, 0x226000, 0x236000), 32 KiB in all,
// moved in 2 KiB pages. Pure constants, shared by the host and the emulator.
#pragma once

#include <cstdint>

namespace tavrin::device
{

inline constexpr std::uint32_t kSramWindowCount = 4;
inline constexpr std::uint32_t kSramWindowBytes = 0x2000;
inline constexpr std::uint32_t kSramFirstWindow = 0x206000;
inline constexpr std::uint32_t kSramWindowStride = 0x10000; // one window per bank
inline constexpr std::uint32_t kSramBytes = kSramWindowCount * kSramWindowBytes;
inline constexpr std::uint32_t kSramPageBytes = 2048;

// First address of window i, 0 <= i < 4.
constexpr std::uint32_t SramWindowAddr(std::uint32_t i)
{
    return kSramFirstWindow + i * kSramWindowStride;
}

} // namespace tavrin::device
