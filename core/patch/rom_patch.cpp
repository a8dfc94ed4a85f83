// SPDX-License-Identifier: GPL-3.0-or-later
#include "patch/rom_patch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <zlib.h>

namespace tavrin::patch
{

namespace
{

// Applies an IPS, BPS or UPS patch to a ROM in memory, building the result in a new buffer so that
// the source stays unchanged. The first bytes of the patch choose the format, and a bounds-checked
// cursor then walks its records. BPS and UPS share checks of the patch's CRC32, the sizes and the
// source before any record is applied, and a CRC32 of the target at the end. IPS carries no
// checksum, so only its structure and reach are checked. Refusals come back as a result with an
// error text.
constexpr std::uint8_t kIpsMagic[] = {'P', 'A', 'T', 'C', 'H'};
constexpr std::uint8_t kBpsMagic[] = {'B', 'P', 'S', '1'};
constexpr std::uint8_t kUpsMagic[] = {'U', 'P', 'S', '1'};
// It is read where a record's offset would stand, so the value 4,542,278 always ends the records
// and cannot serve as an offset.
constexpr std::uint32_t kIpsEndMarker = 0x454F46; // "EOF"
constexpr std::size_t kFooterBytes = 12;          // source, target and patch CRC32
// Varints longer than this cannot describe a size the tools take; stopping early also keeps the
// arithmetic below far from overflowing.
constexpr std::uint64_t kMaxVarintShift = 1ull << 49;

bool StartsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> magic)
{
    // The size test has to come first, because std::equal reads as many bytes as the magic has.
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

std::string Hex32(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::uint32_t Le32(const std::uint8_t* p)
{
    // Each byte is widened before its shift, so the top byte never reaches the sign bit of an int.
    // Bytes 78 56 34 12 give 0x12345678.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

PatchResult Refuse(PatchFormat format, std::string why)
{
    PatchResult r;
    r.format = format;
    r.error = std::string(FormatName(format)) + " patch: " + std::move(why);
    return r;
}

// Reads patch bytes from a cursor that never passes `end`.
class Cursor
{
public:
    // Needs pos <= end <= bytes.size(): Left() subtracts unsigned values and would wrap if pos
    // were greater.
    Cursor(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t end)
        : m_bytes(bytes), m_pos(pos), m_end(end)
    {
    }
    std::size_t Pos() const { return m_pos; }
    std::size_t Left() const { return m_end - m_pos; }
    bool Byte(std::uint8_t& out)
    {
        if (m_pos >= m_end)
            return false;
        out = m_bytes[m_pos++];
        return true;
    }
    bool BigEndian(int bytes, std::uint32_t& out)
    {
        // The whole width is checked before anything is read, so a failure moves neither the
        // cursor nor `out`.
        if (Left() < static_cast<std::size_t>(bytes))
            return false;
        out = 0;
        for (int i = 0; i < bytes; ++i)
            out = out << 8 | m_bytes[m_pos++];
        return true;
    }
    // The variable-length number of BPS and UPS: 7 bits a byte, the high bit ends it, and each
    // continuation adds the next power so that every value has one encoding.
    bool Varint(std::uint64_t& out)
    {
        // Example: 80 gives 0 and FF gives 127. For 00 81 the first byte adds 0, the continuation
        // adds 128, and the second byte adds 1 * 128, which makes 256.
        std::uint64_t data = 0;
        std::uint64_t shift = 1;
        for (;;)
        {
            std::uint8_t x = 0;
            if (!Byte(x))
                return false;
            data += (x & 0x7F) * shift;
            if (x & 0x80)
                break;
            shift <<= 7;
            // The last shift let through is 2^49, so a number has at most eight bytes and stays
            // below 2^57.
            if (shift > kMaxVarintShift)
                return false;
            data += shift;
        }
        out = data;
        return true;
    }
    // Does no check of its own: the caller must compare n with Left() first. The result is a view
    // into the patch, not a copy.
    std::span<const std::uint8_t> Take(std::size_t n)
    {
        const auto part = m_bytes.subspan(m_pos, n);
        m_pos += n;
        return part;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos;
    std::size_t m_end;
};

// A record is a 3-byte offset, a 2-byte size and that many data bytes. Size 0 marks a run instead:
// a 2-byte count and one fill byte. So 00 01 00, 00 00, 00 04, FF writes four FF bytes at 0x100.
PatchResult ApplyIps(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch)
{
    constexpr auto kF = PatchFormat::Ips;
    if (source.size() > kMaxPatchedBytes)
        return Refuse(kF, "the ROM is larger than 64 MiB");
    // Records change this copy in patch order, so a later record wins where two overlap.
    std::vector<std::uint8_t> target(source.begin(), source.end());
    Cursor in(patch, sizeof kIpsMagic, patch.size());
    for (;;)
    {
        std::uint32_t offset = 0;
        if (!in.BigEndian(3, offset))
            return Refuse(kF, "cut short: no end record");
        if (offset == kIpsEndMarker)
            break;
        std::uint32_t size = 0;
        if (!in.BigEndian(2, size))
            return Refuse(kF, "cut short in the record at " + Hex32(offset));
        std::uint32_t run = 0;
        std::uint8_t fill = 0;
        const bool rle = size == 0;
        if (rle && (!in.BigEndian(2, run) || !in.Byte(fill)))
            return Refuse(kF, "cut short in the run record at " + Hex32(offset));
        // A run may have a count of 0; it fills nothing but can still lengthen the target up to
        // its offset.
        const std::uint64_t length = rle ? run : size;
        if (!rle && in.Left() < length)
            return Refuse(kF, "cut short in the record at " + Hex32(offset));
        const std::uint64_t end = std::uint64_t{offset} + length;
        if (end > kMaxIpsReach)
            return Refuse(kF, "a record at " + Hex32(offset) + " reaches past 16 MiB");
        // A record may begin past the current end, and the gap is filled with zeros. The iterators
        // below are taken after this resize, which may move the buffer.
        if (end > target.size())
            target.resize(end, 0);
        if (rle)
            std::fill_n(target.begin() + offset, length, fill);
        else
        {
            const auto data = in.Take(length);
            std::copy(data.begin(), data.end(), target.begin() + offset);
        }
    }
    // After the end record: nothing, or the truncation record (the target's final size).
    if (in.Left() == 3)
    {
        std::uint32_t size = 0;
        // The result needs no check, as exactly three bytes are left.
        in.BigEndian(3, size);
        if (size > kMaxIpsReach)
            return Refuse(kF, "the truncation record is past 16 MiB");
        // Despite its name the record can also lengthen the target, with zeros.
        target.resize(size, 0);
    }
    else if (in.Left() != 0)
        return Refuse(kF, std::to_string(in.Left()) + " unknown bytes after the end record");
    PatchResult r;
    r.ok = true;
    r.format = kF;
    r.target = std::move(target);
    return r;
}

// What BPS and UPS share: the footer, the patch's own CRC32 and the source check.
struct Footer
{
    std::uint32_t sourceCrc;
    std::uint32_t targetCrc;
};

bool CheckFooter(PatchFormat format, std::span<const std::uint8_t> patch, Footer& footer,
                 PatchResult& refusal)
{
    // The least is 18 bytes: the magic, two sizes of one byte each and the footer. This also keeps
    // the footer pointer below inside the patch.
    if (patch.size() < 4 + 2 + kFooterBytes)
    {
        refusal = Refuse(format, "cut short");
        return false;
    }
    const std::uint8_t* f = patch.data() + patch.size() - kFooterBytes;
    footer = {Le32(f), Le32(f + 4)};
    const std::uint32_t stored = Le32(f + 8);
    // The patch's CRC32 covers everything before its own four bytes, including the two other
    // checksums.
    const std::uint32_t found = Crc32(patch.first(patch.size() - 4));
    if (stored != found)
    {
        refusal = Refuse(format,
                         "damaged: its CRC32 is " + Hex32(found) + ", it records " + Hex32(stored));
        return false;
    }
    return true;
}

bool CheckSource(PatchFormat format, std::span<const std::uint8_t> source, std::uint64_t sourceSize,
                 std::uint32_t sourceCrc, PatchResult& refusal)
{
    // Computed even when the sizes differ, because the refusal shows both checksums.
    const std::uint32_t found = Crc32(source);
    if (source.size() == sourceSize && found == sourceCrc)
        return true;
    refusal = Refuse(format, "made for another ROM: it expects CRC32 " + Hex32(sourceCrc) + " (" +
                                 std::to_string(sourceSize) + " bytes), this ROM has " +
                                 Hex32(found) + " (" + std::to_string(source.size()) + " bytes)");
    return false;
}

// The records between the magic and the footer (none for a patch too short to have both).
Cursor BodyOf(std::span<const std::uint8_t> patch)
{
    constexpr std::size_t kMagicBytes = 4;
    // The callers build this cursor before the length is checked, so it must be valid for short
    // patches too. For 100 bytes it spans 4 to 88; for 10 bytes both ends are 4 and nothing is
    // left to read.
    return Cursor(patch, kMagicBytes,
                  std::max(kMagicBytes, patch.size() - std::min(patch.size(), kFooterBytes)));
}

// What BPS and UPS share before their records: the patch's own CRC32, the source and target
// sizes, the source's CRC32 and the target's bound. The cursor is left after the two sizes.
bool OpenChecksummed(PatchFormat format, std::span<const std::uint8_t> source,
                     std::span<const std::uint8_t> patch, Cursor& in, std::uint64_t& targetSize,
                     std::uint32_t& targetCrc, PatchResult& refusal)
{
    Footer footer{};
    // The patch's own checksum goes first, so a damaged patch is reported as damaged and not as
    // made for another ROM.
    if (!CheckFooter(format, patch, footer, refusal))
        return false;
    std::uint64_t sourceSize = 0;
    if (!in.Varint(sourceSize) || !in.Varint(targetSize))
    {
        refusal = Refuse(format, "its header is damaged");
        return false;
    }
    if (!CheckSource(format, source, sourceSize, footer.sourceCrc, refusal))
        return false;
    // The callers allocate targetSize bytes right after this returns, so the bound has to be
    // enforced here.
    if (targetSize > kMaxPatchedBytes)
    {
        refusal = Refuse(format, "it makes a ROM larger than 64 MiB");
        return false;
    }
    targetCrc = footer.targetCrc;
    return true;
}

PatchResult Finish(PatchFormat format, std::vector<std::uint8_t> target, std::uint32_t targetCrc)
{
    // Well-formed records can still build the wrong bytes; this compares the whole result with the
    // footer before it is handed out.
    const std::uint32_t found = Crc32(target);
    if (found != targetCrc)
        return Refuse(format, "the patched ROM has CRC32 " + Hex32(found) + ", the patch expects " +
                                  Hex32(targetCrc));
    PatchResult r;
    r.ok = true;
    r.format = format;
    r.target = std::move(target);
    return r;
}

// Fills the target from front to back with actions. Each action starts with a number that holds
// its kind in the low two bits and its length minus one above them; `out` is the count of target
// bytes written so far.
PatchResult ApplyBps(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch)
{
    constexpr auto kF = PatchFormat::Bps;
    Cursor in = BodyOf(patch);
    std::uint64_t targetSize = 0, metadataSize = 0;
    std::uint32_t targetCrc = 0;
    PatchResult refusal;
    if (!OpenChecksummed(kF, source, patch, in, targetSize, targetCrc, refusal))
        return refusal;
    if (!in.Varint(metadataSize) || metadataSize > in.Left())
        return Refuse(kF, "its header is damaged");
    // The metadata is stepped over unread. Its size was compared with Left() above, as Take needs.
    in.Take(metadataSize);

    std::vector<std::uint8_t> target(targetSize);
    std::uint64_t out = 0;
    // Both positions live across actions: an offset counts from where the last copy of the same
    // kind stopped, not from `out`.
    std::int64_t sourceRel = 0, targetRel = 0;
    auto relative = [&](std::int64_t& at)
    {
        std::uint64_t d = 0;
        if (!in.Varint(d))
            return false;
        // The low bit is the sign and the rest the distance: 4 means 2 forward, 5 means 2 back.
        const auto delta = static_cast<std::int64_t>(d >> 1);
        at += (d & 1) ? -delta : delta;
        // Kept within the largest buffer so that the next step cannot overflow.
        return at >= 0 && at <= static_cast<std::int64_t>(kMaxPatchedBytes);
    };
    while (in.Left() > 0)
    {
        std::uint64_t data = 0;
        if (!in.Varint(data))
            return Refuse(kF, "an action is cut short");
        // Example: 13 is kind 1 with length (13 >> 2) + 1 = 4, so four bytes come from the patch.
        // An action always writes at least one byte.
        const std::uint64_t length = (data >> 2) + 1;
        // `out` never exceeds targetSize, so the subtraction cannot wrap. This check covers the
        // writes of all four kinds below.
        if (length > targetSize - out)
            return Refuse(kF, "an action writes past the target's " + std::to_string(targetSize) +
                                  " bytes");
        switch (data & 3)
        {
        case 0: // SourceRead: the source's bytes at the same place
            if (out + length > source.size())
                return Refuse(kF, "an action reads past the source");
            std::copy_n(source.begin() + out, length, target.begin() + out);
            break;
        case 1: // TargetRead: bytes from the patch
        {
            if (length > in.Left())
                return Refuse(kF, "an action is cut short");
            const auto bytes = in.Take(length);
            std::copy(bytes.begin(), bytes.end(), target.begin() + out);
            break;
        }
        case 2: // SourceCopy: source bytes from a relative place
            // The sign is checked before the cast; a negative position would turn into a huge
            // unsigned one.
            if (!relative(sourceRel) ||
                static_cast<std::uint64_t>(sourceRel) + length > source.size())
                return Refuse(kF, "an action copies from outside the source");
            std::copy_n(source.begin() + sourceRel, length, target.begin() + out);
            sourceRel += static_cast<std::int64_t>(length);
            break;
        default: // TargetCopy: bytes already written, one at a time (the spans may overlap)
            // Only the start must be written already, since the copy may go on into bytes it has
            // just made. With out 5, targetRel 4 and length 3, byte 4 is repeated into 5, 6 and 7;
            // a block copy would not promise that.
            if (!relative(targetRel) || static_cast<std::uint64_t>(targetRel) >= out)
                return Refuse(kF, "an action copies from outside the target written so far");
            for (std::uint64_t i = 0; i < length; ++i)
                target[out + i] = target[static_cast<std::uint64_t>(targetRel) + i];
            targetRel += static_cast<std::int64_t>(length);
            break;
        }
        out += length;
    }
    // Bytes that no action wrote are still the zeros of the new buffer, so a short run of actions
    // is refused.
    if (out != targetSize)
        return Refuse(kF, "it ends before the target is complete");
    return Finish(kF, std::move(target), targetCrc);
}

// Each hunk is a distance to skip, then bytes to XOR into the target, then a zero byte. Places
// that no hunk touches keep the source's bytes.
PatchResult ApplyUps(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch)
{
    constexpr auto kF = PatchFormat::Ups;
    Cursor in = BodyOf(patch);
    std::uint64_t targetSize = 0;
    std::uint32_t targetCrc = 0;
    PatchResult refusal;
    if (!OpenChecksummed(kF, source, patch, in, targetSize, targetCrc, refusal))
        return refusal;

    std::vector<std::uint8_t> target(targetSize, 0);
    // Where the target is longer than the source it starts as zeros, so XOR there stores the patch
    // byte itself. A shorter target drops the source's tail.
    std::copy_n(source.begin(), std::min<std::uint64_t>(source.size(), targetSize), target.begin());
    std::uint64_t at = 0;
    while (in.Left() > 0)
    {
        std::uint64_t skip = 0;
        // The closing zero of a hunk can leave `at` one past the target, and std::min keeps the
        // subtraction from wrapping. With size 8 and `at` 9, only a skip of 0 passes.
        if (!in.Varint(skip) || skip > targetSize - std::min(at, targetSize))
            return Refuse(kF, "a hunk starts past the target");
        at += skip;
        // XOR bytes up to a zero byte, which ends the hunk and is itself skipped.
        for (;;)
        {
            std::uint8_t x = 0;
            if (!in.Byte(x))
                return Refuse(kF, "a hunk is cut short");
            if (x == 0)
                break;
            // Tested after the zero byte, so a hunk that changes the last target byte can still be
            // closed.
            if (at >= targetSize)
                return Refuse(kF, "a hunk writes past the target");
            target[at] ^= x;
            ++at;
        }
        // Example: from 0, a skip of 2 and the bytes 01 FF 00 change places 2 and 3, pass over 4,
        // and the next skip counts from 5.
        ++at;
    }
    return Finish(kF, std::move(target), targetCrc);
}

} // namespace

std::string_view FormatName(PatchFormat format)
{
    switch (format)
    {
    case PatchFormat::Ips:
        return "IPS";
    case PatchFormat::Bps:
        return "BPS";
    case PatchFormat::Ups:
        return "UPS";
    default:
        return "unknown";
    }
}

PatchFormat DetectPatchFormat(std::span<const std::uint8_t> patch)
{
    // A patch shorter than a magic does not match it, so an empty one ends up as Unknown.
    if (StartsWith(patch, kIpsMagic))
        return PatchFormat::Ips;
    if (StartsWith(patch, kBpsMagic))
        return PatchFormat::Bps;
    if (StartsWith(patch, kUpsMagic))
        return PatchFormat::Ups;
    return PatchFormat::Unknown;
}

PatchResult ApplyPatch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch)
{
    switch (DetectPatchFormat(patch))
    {
    case PatchFormat::Ips:
        return ApplyIps(source, patch);
    case PatchFormat::Bps:
        return ApplyBps(source, patch);
    case PatchFormat::Ups:
        return ApplyUps(source, patch);
    default:
    {
        PatchResult r;
        r.error = "not an IPS, BPS or UPS patch (no PATCH, BPS1 or UPS1 at its start)";
        return r;
    }
    }
}

bool ReadPatchFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
                   std::string& error)
{
    std::error_code ec;
    // Folders, pipes and devices are turned away before the open. The error_code overloads report
    // failures without throwing.
    if (!std::filesystem::is_regular_file(path, ec))
    {
        error = "can't open patch " + path.string();
        return false;
    }
    const auto size = std::filesystem::file_size(path, ec);
    // The size is bounded before the buffer is allocated.
    if (ec || size > kMaxPatchedBytes)
    {
        error = ec ? "can't read patch " + path.string()
                   : "patch " + path.string() + " is larger than 64 MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    bytes.assign(size, 0);
    // A file that shrank since its size was taken gives a short read, which fails here. By then
    // `bytes` has been overwritten, so its content counts only when the call returns true.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    {
        error = "can't read patch " + path.string();
        return false;
    }
    return true;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    // This is zlib's starting value, 0, and also the result for an empty span.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt at a time.
    constexpr std::size_t kStep = 1u << 30;
    // Each step feeds the running value back in, so the pieces of up to 1 GiB give the same
    // checksum as one pass over all the bytes.
    for (std::size_t at = 0; at < bytes.size(); at += kStep)
        crc = crc32(crc, bytes.data() + at, static_cast<uInt>(std::min(kStep, bytes.size() - at)));
    return static_cast<std::uint32_t>(crc);
}

} // namespace tavrin::patch
