// SPDX-License-Identifier: GPL-3.0-or-later
#include "rom_test_support.h"

namespace tavrin::rom::test
{

// Joins the name to the folder's path, writes the bytes there and returns that path for the test
// to open.
std::filesystem::path TempDir::Write(const std::string& name,
                                     std::span<const std::uint8_t> bytes) const
{
    const auto path = Path() / name;
    tavrin::testing::WriteFileBytes(path, bytes);
    return path;
}

} // namespace tavrin::rom::test
