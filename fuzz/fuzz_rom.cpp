// SPDX-License-Identifier: GPL-3.0-or-later
// Input: 8 bytes choosing the file length (little-endian; the top bit allows long files, the
// next one picks the rules), then the bytes of the two header candidates (36 at the LoROM place,
// 36 at the HiROM place), then a fill pattern for the rest of the file. The file is made up on
// the fly, so long files cost no memory. The input itself is also examined as a whole file, which
// covers the short and cut-off cases.
#include "rom/rom_header.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace tavrin::rom;

namespace
{

// Long enough for both places, a copier header and a mirrored rest; short enough to stay fast.
constexpr std::uint64_t kMaxFuzzFileBytes = 2 * kMiB + kMiB / 2 + 1024;
// Most runs stay just past the HiROM place behind a copier header, to keep the runs fast.
constexpr std::uint64_t kMaxShortFuzzFileBytes = 0x12000;
constexpr std::size_t kFillBytes = 64 * kKiB;

class MadeUpFile : public RomReader
{
public:
    MadeUpFile(std::uint64_t length, const std::uint8_t* data, std::size_t size)
        : m_length(length), m_h(ImageOffset(length))
    {
        m_lo.assign(data, data + std::min<std::size_t>(size, kHeaderCandidateBytes));
        if (size > kHeaderCandidateBytes)
            m_hi.assign(data + kHeaderCandidateBytes,
                        data + std::min<std::size_t>(size, 2 * kHeaderCandidateBytes));
        if (size > 2 * kHeaderCandidateBytes)
            m_fill.assign(data + 2 * kHeaderCandidateBytes, data + size);
        if (m_fill.empty())
            m_fill.push_back(0xA5);
        // Repeat the pattern into a long period so filling takes few large copies.
        const std::size_t period = m_fill.size();
        const std::size_t total = (kFillBytes + period - 1) / period * period;
        m_fill.resize(total);
        for (std::size_t have = period; have < total; have *= 2)
            std::memcpy(m_fill.data() + have, m_fill.data(), std::min(have, total - have));
    }
    std::uint64_t Length() const override { return m_length; }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        if (offset >= m_length)
            return 0;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_length - offset));
        std::size_t from = static_cast<std::size_t>(offset % m_fill.size());
        for (std::size_t i = 0; i < n;)
        {
            const std::size_t run = std::min(n - i, m_fill.size() - from);
            std::memcpy(buffer.data() + i, m_fill.data() + from, run);
            i += run;
            from = 0;
        }
        Overlay(offset, buffer.first(n), m_h + kLoRomHeaderOffset, m_lo);
        Overlay(offset, buffer.first(n), m_h + kHiRomHeaderOffset, m_hi);
        return n;
    }

private:
    static void Overlay(std::uint64_t offset, std::span<std::uint8_t> buffer, std::uint64_t at,
                        const std::vector<std::uint8_t>& bytes)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (at + i >= offset && at + i < offset + buffer.size())
                buffer[at + i - offset] = bytes[i];
    }
    std::uint64_t m_length;
    std::uint64_t m_h;
    std::vector<std::uint8_t> m_lo, m_hi, m_fill;
};

// Every text the decoder hands over must be a bounded, terminated string.
class CheckingSink : public HeaderFieldSink
{
public:
    void ShowField(HeaderField, std::string_view text) override
    {
        if (text.size() > 200 || text.find('\0') != std::string_view::npos)
            __builtin_trap();
    }
    void ClearHeaderFields() override {}
};

void CheckRecord(const RomHeaderInfo& info)
{
    const HeaderFieldText* texts[] = {&info.m_MapText,     &info.m_SpeedText, &info.m_RomTypeText,
                                      &info.m_RomSizeText, &info.m_SramText,  &info.m_CountryText,
                                      &info.m_LicenseText};
    for (const auto* t : texts)
        if (!std::memchr(t->szText, '\0', sizeof(t->szText)))
            __builtin_trap();
    if (!std::memchr(info.m_szTitle, '\0', sizeof(info.m_szTitle)) ||
        !std::memchr(info.m_szVersion, '\0', sizeof(info.m_szVersion)))
        __builtin_trap();
    if (info.m_bValid != (info.m_nMapMode != kMapModeUnknown))
        __builtin_trap();
}

// Mirroring fills the base exactly: the counted length is the image, base + 2 * rest, or
// twice the base.
void CheckPlan(std::uint64_t length)
{
    const ChecksumPlan plan = PlanChecksum(length);
    const std::uint64_t h = ImageOffset(length);
    const std::uint64_t image = length > h ? length - h : 0;
    const std::uint64_t base = std::uint64_t{BasePartKiB(length)} * kKiB;
    std::uint64_t at = h;
    unsigned __int128 counted = 0;
    for (std::size_t i = 0; i < plan.count; ++i)
    {
        if (plan.spans[i].offset != at || plan.spans[i].length == 0 || plan.spans[i].times == 0)
            __builtin_trap();
        at += plan.spans[i].length;
        counted += static_cast<unsigned __int128>(plan.spans[i].length) * plan.spans[i].times;
    }
    if (image > 0 && at != length)
        __builtin_trap();
    const std::uint64_t rest = image > base ? image - base : 0;
    const unsigned __int128 expected = image <= base ? image
                                       : rest >= base
                                           ? base + static_cast<unsigned __int128>(2) * rest
                                           : 2 * base;
    if (counted != expected)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t selector = 0;
    if (size >= 8)
        std::memcpy(&selector, data, 8);
    CheckPlan(selector);

    CheckingSink sink;
    for (const auto* rules : {&kQuorvelRules, &kTessaloRules})
    {
        RomHeaderFinder finder(*rules, &sink);
        MemoryRomReader whole({data, size});
        finder.LoadRomFile(whole);
        CheckRecord(finder.Info());
    }
    if (size >= 8)
    {
        // One rule set per made-up file: the reading is the same, only the scoring differs.
        const HeaderRules& rules = (selector >> 62) & 1 ? kTessaloRules : kQuorvelRules;
        const std::uint64_t length = (selector >> 63) ? selector % (kMaxFuzzFileBytes + 1)
                                                      : selector % (kMaxShortFuzzFileBytes + 1);
        RomHeaderFinder finder(rules, &sink);
        MadeUpFile file(length, data + 8, size - 8);
        finder.LoadRomFile(file);
        CheckRecord(finder.Info());
        if (finder.LastExamination().lo.score < 0 || finder.LastExamination().hi.score < 0)
            __builtin_trap();
    }
    return 0;
}
