// SPDX-License-Identifier: GPL-3.0-or-later
#include "backups/sram_selection.h"

#include "backups/sram_walk.h"
#include "content/format_text.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::backups
{

namespace
{

constexpr std::uint32_t kKbitPerKB = 8;
constexpr std::uint32_t kSlotMask = 0x0F;

} // namespace

// An item value packs two fields: the low three bits are a size code for SramSizeKB, and bits 16
// to 19 are the slot, used as the page number where the range starts. 0x00030002 therefore means
// size code 2 at slot 3. With neither choice given, the range stays at its defaults.
SramRange SelectionRange(bool allMemory, std::uint32_t capacityKbit,
                         std::optional<std::uint32_t> itemValue)
{
    SramRange range;
    if (allMemory)
    {
        range.dataKB = (capacityKbit & 0xFFFF) / kKbitPerKB;
        range.sramAddr = SramPageAddr(0);
    }
    else if (itemValue)
    {
        range.dataKB = SramSizeKB(static_cast<std::uint8_t>(*itemValue & 0x07));
        range.sramAddr = SramPageAddr((*itemValue >> 16) & kSlotMask);
    }
    // Less than a page, or more than the address walk holds.
    if (range.dataKB == 1 || range.dataKB > kSramMaxKB)
    {
        // A size that was already 0 does not get here and keeps sizeFieldEnabled true; the field
        // is disabled only for a size that is present but cannot be moved.
        range.dataKB = 0;
        range.sramAddr = 0;
        range.sizeFieldEnabled = false;
    }
    return range;
}

std::uint32_t ProbeFileSize(const std::filesystem::path& path)
{
    // Without O_CREAT a missing file fails instead of being made. Asking for write access as well
    // makes a directory, or a file the user may not change, count as unknown.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return kFileSizeUnknown;
    struct stat st
    {
    };
    // A size beyond 32 bits would read as a small one: it counts as a failed probe.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
                    static_cast<std::uint64_t>(st.st_size) < kFileSizeUnknown;
    ::close(fd);
    return ok ? static_cast<std::uint32_t>(st.st_size) : kFileSizeUnknown;
}

std::optional<std::string> CheckFileForWrite(std::uint32_t fileSize, std::uint32_t dataKB,
                                             const std::string& fileName)
{
    // The unknown marker is tested first, since as a number it is the largest 32-bit value and
    // would otherwise pass for a size.
    if (fileSize == kFileSizeUnknown)
        return content::FormatText(kMsgCantReceiveSizeFormat, fileName.c_str());
    if (fileSize == 0)
        return content::FormatText(kMsgZeroSizeFormat, fileName.c_str());
    // A file shorter than the range is accepted. For 8 KiB, 8192 bytes pass and 8193 do not.
    if (fileSize > dataKB * 1024)
        return content::FormatText(kMsgTooLargeFormat, fileName.c_str());
    return std::nullopt;
}

std::string ProposedFileName(const std::string& title, bool allMemory)
{
    std::string name = allMemory ? std::string() : title;
    // Trimming comes before the empty test below, so a title made only of blanks also ends up as
    // "content".
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    std::replace(name.begin(), name.end(), '/', '_');
    return name.empty() ? "content" : name;
}

} // namespace tavrin::backups
