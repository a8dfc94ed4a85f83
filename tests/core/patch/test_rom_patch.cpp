// SPDX-License-Identifier: GPL-3.0-or-later
// The three patch parsers against patches made by the tests' own encoders, hand-made records of
// the formats' corner cases, and damaged or foreign patches.
#include "patch/rom_patch.h"
#include "patch_encoders.h"
#include "rom_test_support.h"

#include <functional>
#include <gtest/gtest.h>

namespace
{

using namespace tavrin::patch;
using tavrin::rom::test::PatternFile;
using tavrin::testing::Bytes;

// Checks ApplyPatch in both directions: patches encoded from five source and target pairs must
// rebuild the target in each format, and damaged, foreign or hand-made bad ones must be refused. A
// refusal is recognised by a fragment of its error text, which Contains looks for. BPS and UPS
// patches end in the CRC32s of source, target and patch, so a test that alters one has to reseal
// it before the checks behind the patch's own CRC32 are reached.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Source and target pairs that exercise every kind of record or action.
struct Pair
{
    const char* name;
    std::function<Bytes(const Bytes&)> makeTarget;
};

// Needs a source of at least 0x7FD5 bytes for the fill. XOR with a nonzero value changes each byte
// it touches, so the scattered edits are real differences, and the fill covers 21 bytes.
Bytes Changed(const Bytes& s)
{
    Bytes t = s;
    for (std::size_t i = 100; i < t.size(); i += 997)
        t[i] ^= 0x5A;
    std::fill(t.begin() + 0x7FC0, t.begin() + 0x7FD5, 'T'); // a new title: a run
    return t;
}

// The added 40000 bytes have no counterpart in the source, so a patch must carry them itself.
Bytes Longer(const Bytes& s)
{
    Bytes t = Changed(s);
    t.resize(s.size() + 40000, 0xFF);
    return t;
}

// The target is half the source, 128 KiB of 256 KiB. In IPS only the truncation record can express
// that.
Bytes Shorter(const Bytes& s)
{
    Bytes t = Changed(s);
    t.resize(s.size() / 2);
    return t;
}

Bytes Moved(const Bytes& s)
{
    // A block inserted at the start: the rest of the source follows shifted.
    Bytes t = PatternFile(300, 9);
    // The last 300 source bytes are dropped to make room for the 300 inserted, so the size stays
    // equal and only the positions shift.
    t.insert(t.end(), s.begin(), s.end() - 300);
    return t;
}

// Needs a source of at least 0x10000 bytes. The length does not change.
Bytes Reordered(const Bytes& s)
{
    // Two blocks swapped: each is copied from elsewhere, the second relative to the first.
    Bytes t(s.begin() + 0x8000, s.begin() + 0x10000);
    t.insert(t.end(), s.begin(), s.begin() + 0x8000);
    t.insert(t.end(), s.begin() + 0x10000, s.end());
    return t;
}

const Pair kPairs[] = {
    {"reordered", Reordered}, {"changed", Changed}, {"longer", Longer},
    {"shorter", Shorter},     {"moved", Moved},
};

using Encoder = Bytes (*)(std::span<const std::uint8_t>, std::span<const std::uint8_t>);
struct Format
{
    PatchFormat format;
    Encoder encode;
};
const Format kFormats[] = {
    {PatchFormat::Ips, tavrin::testing::EncodeIps},
    {PatchFormat::Bps, tavrin::testing::EncodeBps},
    {PatchFormat::Ups, tavrin::testing::EncodeUps},
};

TEST(Patch, EveryFormatReproducesTheTarget)
{
    const Bytes source = PatternFile(256 * 1024, 3);
    for (const Format& f : kFormats)
    {
        for (const Pair& p : kPairs)
        {
            const Bytes target = p.makeTarget(source);
            const Bytes patch = f.encode(source, target);
            // Detection sees only the patch, so this also shows that the three magics are told
            // apart.
            ASSERT_EQ(DetectPatchFormat(patch), f.format);
            const PatchResult r = ApplyPatch(source, patch);
            ASSERT_TRUE(r.ok) << FormatName(f.format) << " " << p.name << ": " << r.error;
            EXPECT_EQ(r.format, f.format);
            EXPECT_TRUE(r.target == target) << FormatName(f.format) << " " << p.name;
        }
    }
}

TEST(Patch, IpsRunTruncationAndBounds)
{
    const Bytes source(64, 0x11);
    // A run record (size 0: count, then the byte), a plain record, then the truncation record.
    const Bytes patch = {'P', 'A', 'T', 'C', 'H', 0,    0,    4,   0,   0,   0, 6, 0xAB,
                         0,   0,   20,  0,   2,   0xC1, 0xC2, 'E', 'O', 'F', 0, 0, 30};
    const PatchResult r = ApplyPatch(source, patch);
    ASSERT_TRUE(r.ok) << r.error;
    // The trailing 0, 0, 30 is the new length, which cuts the 64 source bytes to 30. Before that,
    // offset 4 with size 0 repeats 0xAB six times, and offset 20 with size 2 writes 0xC1 and 0xC2.
    Bytes expected(30, 0x11);
    std::fill_n(expected.begin() + 4, 6, 0xAB);
    expected[20] = 0xC1;
    expected[21] = 0xC2;
    EXPECT_EQ(r.target, expected);

    // A record past the source grows the ROM, zero-filled between.
    const PatchResult grown =
        ApplyPatch(source, Bytes{'P', 'A', 'T', 'C', 'H', 0, 0, 100, 0, 1, 0x77, 'E', 'O', 'F'});
    ASSERT_TRUE(grown.ok) << grown.error;
    // One byte at offset 100 makes the size 101. The source ended at 64, so offset 80 lies in the
    // gap.
    ASSERT_EQ(grown.target.size(), 101u);
    EXPECT_EQ(grown.target[80], 0);
    EXPECT_EQ(grown.target[100], 0x77);

    struct Refusal
    {
        const char* what;
        Bytes patch;
        const char* message;
    };
    // The run starts at 0xFFFF00 and is 0xFFFF long, so it ends 65279 bytes past 16 MiB. The short
    // record announces nine bytes and holds one, and the single byte after EOF is too little for a
    // three-byte length.
    const Refusal refusals[] = {
        {"a run past 16 MiB",
         {'P', 'A', 'T', 'C', 'H', 0xFF, 0xFF, 0x00, 0, 0, 0xFF, 0xFF, 1, 'E', 'O', 'F'},
         "past 16 MiB"},
        {"no end record", {'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 1, 5}, "no end record"},
        {"a record cut short", {'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 9, 5}, "cut short"},
        {"bytes after the end", {'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F', 1}, "after the end"},
    };
    for (const Refusal& f : refusals)
    {
        const PatchResult bad = ApplyPatch(source, f.patch);
        EXPECT_FALSE(bad.ok) << f.what;
        EXPECT_TRUE(Contains(bad.error, f.message)) << f.what << ": " << bad.error;
        EXPECT_TRUE(bad.target.empty()) << f.what;
    }
}

TEST(Patch, ChecksummedFormatsRefuseAnotherRomNamingBothCrcs)
{
    const Bytes source = PatternFile(64 * 1024, 5);
    const Bytes target = Changed(source);
    Bytes other = source;
    // One flipped bit keeps the size equal, so only the checksum can tell this ROM from the right
    // one.
    other[5] ^= 1;
    for (const Format& f : kFormats)
    {
        // IPS stores no checksum and cannot recognise a wrong source.
        if (f.format == PatchFormat::Ips)
            continue;
        const Bytes patch = f.encode(source, target);
        const PatchResult r = ApplyPatch(other, patch);
        ASSERT_FALSE(r.ok) << FormatName(f.format);
        char expected[16], found[16];
        std::snprintf(expected, sizeof expected, "0x%08X", tavrin::testing::ZlibCrc(source));
        std::snprintf(found, sizeof found, "0x%08X", tavrin::testing::ZlibCrc(other));
        EXPECT_TRUE(Contains(r.error, "another ROM")) << r.error;
        EXPECT_TRUE(Contains(r.error, std::string("expects CRC32 ") + expected)) << r.error;
        EXPECT_TRUE(Contains(r.error, std::string("has ") + found)) << r.error;

        // A shorter source with its size named.
        const Bytes cut(source.begin(), source.end() - 1);
        // The source is 65536 bytes, so the cut one has 65535.
        EXPECT_TRUE(Contains(ApplyPatch(cut, patch).error, "(65535 bytes)"));
    }
}

TEST(Patch, ChecksummedFormatsRefuseDamage)
{
    const Bytes source = PatternFile(64 * 1024, 6);
    const Bytes target = Changed(source);
    for (const Format& f : kFormats)
    {
        if (f.format == PatchFormat::Ips)
            continue;
        const Bytes good = f.encode(source, target);
        // A changed byte in the body: the patch's own CRC32 no longer matches.
        Bytes damaged = good;
        damaged[damaged.size() / 2] ^= 0x01;
        const PatchResult d = ApplyPatch(source, damaged);
        EXPECT_FALSE(d.ok);
        EXPECT_TRUE(Contains(d.error, "damaged")) << d.error;

        // The same change resealed: the patch is whole but its result is not the target.
        Bytes wrongTarget = good;
        // The last twelve bytes are the source, target and patch CRC32s, four each, so the
        // target's starts eight from the end.
        wrongTarget[wrongTarget.size() - 8] ^= 0x01; // the recorded target CRC32
        // Without resealing, the patch's own CRC32 would fail first and the target check would
        // never run.
        tavrin::testing::ResealPatch(wrongTarget);
        const PatchResult w = ApplyPatch(source, wrongTarget);
        EXPECT_FALSE(w.ok);
        EXPECT_TRUE(Contains(w.error, "the patch expects")) << w.error;

        // Cut short anywhere: refused, never a partial ROM.
        for (std::size_t keep : {std::size_t{3}, std::size_t{10}, good.size() / 2, good.size() - 1})
        {
            Bytes cut(good.begin(), good.begin() + keep);
            // Three bytes cannot hold a checksum and stay as they are. Longer cuts are resealed,
            // so the refusal has to come from something other than the patch's own CRC32.
            if (keep > 4)
                tavrin::testing::ResealPatch(cut);
            const PatchResult c = ApplyPatch(source, cut);
            EXPECT_FALSE(c.ok) << FormatName(f.format) << " cut at " << keep;
            EXPECT_TRUE(c.target.empty());
        }
    }
}

// Hand-made BPS actions that reach outside the buffers they copy from.
TEST(Patch, BpsActionsStayInsideTheirBuffers)
{
    const Bytes source = PatternFile(16, 7);
    // Builds a whole BPS patch around the given actions: magic, source size, target size, a
    // metadata length of zero, the actions and the three checksums. Header and source match, which
    // leaves the actions as the thing to refuse.
    auto bps = [&](std::size_t targetSize, const Bytes& actions)
    {
        Bytes p = {'B', 'P', 'S', '1'};
        tavrin::testing::PutVarint(p, source.size());
        tavrin::testing::PutVarint(p, targetSize);
        tavrin::testing::PutVarint(p, 0);
        p.insert(p.end(), actions.begin(), actions.end());
        tavrin::testing::PutLe32(p, tavrin::testing::ZlibCrc(source));
        tavrin::testing::PutLe32(p, 0);
        // The CRC32 is computed before the call appends it, so it covers all the bytes that
        // precede it.
        tavrin::testing::PutLe32(p, tavrin::testing::ZlibCrc(p));
        return p;
    };
    // The low two bits hold the command: 0 reads the source, 2 copies from the source, 3 copies
    // from the target. The length is stored less one, so act(0, 32) encodes 31 << 2 = 124. A
    // length of 0 would wrap around.
    auto act = [](int cmd, std::size_t length)
    {
        Bytes b;
        tavrin::testing::PutVarint(b, (length - 1) << 2 | cmd);
        return b;
    };
    auto cat = [](std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const Bytes& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    Bytes back2;
    tavrin::testing::PutVarint(back2, 2 << 1 | 1); // relative offset -2
    // The lowest bit is the sign and the rest the distance: 40 means 20 forward, past the 16-byte
    // source, while the 5 above means 2 back.
    Bytes ahead20;
    tavrin::testing::PutVarint(ahead20, 20 << 1);
    struct Case
    {
        const char* what;
        Bytes patch;
        const char* message;
    };
    // Each case breaks a single limit. Reading 32 bytes fits the 32-byte target but not the
    // source, and 12 bytes fit the source but not the 8-byte target. The byte 0x80 is the varint
    // for 0, so the target copy starts at offset 0, where nothing has been written.
    const Case cases[] = {
        {"source read past the source", bps(32, act(0, 32)), "reads past the source"},
        {"write past the target", bps(8, act(0, 12)), "writes past the target"},
        {"source copy before the start", bps(4, cat({act(2, 4), back2})), "outside the source"},
        {"source copy past the end", bps(4, cat({act(2, 4), ahead20})), "outside the source"},
        {"target copy of nothing written", bps(4, cat({act(3, 4), Bytes{0x80}})),
         "outside the target"},
        {"target ends short", bps(8, act(0, 4)), "before the target is complete"},
    };
    for (const Case& c : cases)
    {
        const PatchResult r = ApplyPatch(source, c.patch);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_TRUE(Contains(r.error, c.message)) << c.what << ": " << r.error;
    }
}

// The first letter matches that of the IPS magic "PATCH", so one byte is not enough to accept a
// format.
TEST(Patch, UnknownMagicIsNamed)
{
    const PatchResult r = ApplyPatch(Bytes(10), Bytes{'P', 'K', 3, 4});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.format, PatchFormat::Unknown);
    EXPECT_TRUE(Contains(r.error, "not an IPS, BPS or UPS patch")) << r.error;
}

} // namespace
