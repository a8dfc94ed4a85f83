// SPDX-License-Identifier: GPL-3.0-or-later
// The console-side game menu as the PC programs carry it: the 64 KiB image that is written to
// flash page 0, assembled from menu/ at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::menu
{

// Size of the image in bytes: exactly one flash page.
inline constexpr std::size_t kMenuImageSize = 65536;
// The first bytes of the image that tell menu content apart from a single game and from
// erased flash.
inline constexpr std::size_t kMenuSignatureSize = 64;
// Image offset of the games list: the count byte, then the 48-byte records.
inline constexpr std::size_t kGamesListOffset = 0xB000;

// The image, unchanged (the shipped sample games list included). The bytes live for the whole
// program.
std::span<const std::uint8_t, kMenuImageSize> MenuImage();

} // namespace tavrin::menu
