// SPDX-License-Identifier: GPL-3.0-or-later
// Whole files in and out of a test.
#include "support/file_bytes.h"

#include <fstream>
#include <iterator>

namespace tavrin::testing
{

// Moves whole files in and out of memory in binary mode, so no byte is translated; both readers
// drain the stream through buffer iterators, and a file that cannot be opened gives the same empty
// result as an empty file.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadFileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what the stream still buffers, so a write that fails only then, as on a full
    // disk, is already in the state that good() reports.
    out.close();
    return out.good();
}

bool WriteFileText(const std::filesystem::path& path, std::string_view text)
{
    return WriteFileBytes(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

} // namespace tavrin::testing
