// SPDX-License-Identifier: GPL-3.0-or-later
// Whole files in and out of a test: the bytes or the text of a file, and a file made of bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::testing
{

// Everything the file holds; empty when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
std::string ReadFileText(const std::filesystem::path& path);

// Creates or truncates the file with these bytes; false when that failed.
bool WriteFileBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
bool WriteFileText(const std::filesystem::path& path, std::string_view text);

} // namespace tavrin::testing
