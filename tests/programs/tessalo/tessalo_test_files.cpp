// SPDX-License-Identifier: GPL-3.0-or-later
#include "tessalo_test_files.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace tessalo_test
{

// The copy keeps only the fixture's last path component, so two fixtures of the same name, or one
// fixture copied twice, land on the same path in this folder. A caller that needs both at once
// takes a second RomFiles. A missing fixture fails the test but still returns a path.
std::filesystem::path RomFiles::Copy(const std::string& fixture, bool copierHeader)
{
    const std::filesystem::path from = std::filesystem::path(TAVRIN_FIXTURES_DIR) / fixture;
    std::vector<std::uint8_t> bytes = ReadFileBytes(from);
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << from;
    if (copierHeader)
        bytes.insert(bytes.begin(), 512, 0);
    const std::filesystem::path to = m_dir.Path() / from.filename();
    EXPECT_TRUE(WriteFileBytes(to, bytes)) << to;
    return to;
}

std::filesystem::path RomFiles::Make(const std::string& name, std::size_t size, std::uint8_t fill)
{
    const std::filesystem::path to = m_dir.Path() / name;
    EXPECT_TRUE(WriteFileBytes(to, std::vector<std::uint8_t>(size, fill))) << to;
    return to;
}

std::vector<std::uint64_t> DifferingOffsets(const std::vector<std::uint8_t>& a,
                                            const std::vector<std::uint8_t>& b)
{
    std::vector<std::uint64_t> offsets;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (a[i] != b[i])
            offsets.push_back(i);
    // A surplus tail is told by one offset, the shorter length: sizes 4 and 6 with equal first
    // four bytes give {4}.
    if (a.size() != b.size())
        offsets.push_back(common);
    return offsets;
}

unsigned ComputedPart(const std::string& field)
{
    const auto at = field.find("::");
    EXPECT_NE(at, std::string::npos) << field;
    // Base 16 lets stoul take the 0x prefix. Without the separator, npos + 2 would wrap to 1 and
    // parse the wrong part, so the result is 0 after the failure above.
    return at == std::string::npos
               ? 0u
               : static_cast<unsigned>(std::stoul(field.substr(at + 2), nullptr, 16));
}

} // namespace tessalo_test
