# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the menu image as a C++ byte array. Run as:
# cmake -DIMAGE=<file> -DOUTPUT=<file.cpp> -P embed_image.cmake
file(READ "${IMAGE}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
       "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from the linked menu image; do not edit.
#include \"menu_image.h\"

namespace tavrin::menu
{
namespace
{
constexpr std::uint8_t kImage[kMenuImageSize] = {
${bytes}};
} // namespace

std::span<const std::uint8_t, kMenuImageSize> MenuImage()
{
    return std::span<const std::uint8_t, kMenuImageSize>(kImage);
}
} // namespace tavrin::menu
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
