// SPDX-License-Identifier: GPL-3.0-or-later
// The archive reader as the tools use it, on arbitrary bytes: the ROM members listed, then each
// of the first few read whole. The bounds must hold whatever the bytes claim.
#include "rom/rom_archive.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrin::rom;
    const ArchiveInput input{.path = {}, .bytes = {data, size}};
    if (size == 0)
        return 0;
    const ArchiveListing listing = ListArchiveRoms(input);
    std::size_t tried = 0;
    for (const std::string& name : listing.romNames)
    {
        if (++tried > 3)
            break;
        const ArchiveRead read = ReadArchiveRom(input, name);
        if (read.bytes.size() > kMaxMemberBytes || (!read.error.empty() && !read.bytes.empty()))
            __builtin_trap();
    }
    ReadArchiveRom(input, {});
    return 0;
}
