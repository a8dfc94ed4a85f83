// SPDX-License-Identifier: GPL-3.0-or-later
#include "rom/rom_archive.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <array>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace tavrin::rom
{

namespace
{

// Used twice: as libarchive's block size when it reads from a file, and as the size of the stack
// buffer ReadCurrent fills per step.
constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr std::size_t kHeadBytes = 262; // far enough for the tar magic at 257

struct ArchiveFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7F give where char is signed.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only the last extension counts and case doesn't: "GAME.SFC" passes, "game.sfc.txt" doesn't.
bool HasRomExtension(const std::string& name)
{
    const std::string ext = Lower(std::filesystem::path(name).extension().string());
    return ext == ".sfc" || ext == ".smc" || ext == ".swc" || ext == ".fig";
}

// An absolute path or one with a ".." part would name a place outside the archive's folder.
bool LeavesArchive(const std::string& name)
{
    if (name.starts_with('/') || name.starts_with('\\'))
        return true;
    // Cuts the name at both slash kinds and compares each part whole, so "a/../b" is caught at its
    // second part while "..a" passes. The clamp to name.size() handles the last part, and the loop
    // bound keeps compare from throwing on a start past the end.
    std::size_t start = 0;
    while (start <= name.size())
    {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

struct Member
{
    std::string name;
    // Keeps an undeclared size apart from a declared size of 0; ReadCurrent applies its
    // declared-size checks only when this is set.
    bool sizeKnown = false;
    std::uint64_t size = 0;
    bool encrypted = false;
};

// One pass over an archive's regular members, counting what it expands to.
class Walker
{
public:
    // The input is held by reference, so it must outlive the walker. Call Open first, then Next
    // until it returns false; ReadCurrent is for the member Next has just returned, and may be
    // left out.
    Walker(const ArchiveInput& input, bool wholeStream) : m_input(input), m_whole(wholeStream) {}

    bool Open(std::string& error)
    {
        m_archive.reset(archive_read_new());
        archive* a = m_archive.get();
        if (a == nullptr)
            return Fail("out of memory", error);
        archive_read_support_filter_all(a);
        // With m_whole set only the raw format is offered, so decompressed data is never parsed as
        // a tar and comes out as one member.
        if (!m_whole)
            archive_read_support_format_all(a);
        archive_read_support_format_raw(a); // a .gz of the ROM alone
        const int r = m_input.bytes.empty()
                          ? archive_read_open_filename(a, m_input.path.c_str(), kBlockBytes)
                          : archive_read_open_memory(a, m_input.bytes.data(), m_input.bytes.size());
        if (r != ARCHIVE_OK)
            return Fail(Damaged(), error);
        return true;
    }

    // The next regular member; false at the end (error empty) or on a failure.
    bool Next(Member& member, std::string& error)
    {
        // A member the caller didn't read is skipped here rather than by libarchive's next header
        // call, so that the bytes expanded on the way reach Count.
        if (m_unread && !SkipCurrent(error))
            return false;
        for (;;)
        {
            archive_entry* entry = nullptr;
            const int r = archive_read_next_header(m_archive.get(), &entry);
            if (r == ARCHIVE_EOF)
                return false;
            // ARCHIVE_WARN still gives a usable entry; only codes below it, ARCHIVE_FAILED and
            // ARCHIVE_FATAL, end the walk.
            if (r < ARCHIVE_WARN)
                return Fail(Damaged(), error);
            // Counted before the file type is looked at, so folders and links use up the limit
            // too: the 4097th header is refused whatever it is.
            if (++m_count > kMaxArchiveMembers)
                return Fail("it has more than " + std::to_string(kMaxArchiveMembers) + " members",
                            error);
            if (archive_entry_filetype(entry) != AE_IFREG)
                continue;
            const char* path = archive_entry_pathname(entry);
            member.name = archive_format(m_archive.get()) == ARCHIVE_FORMAT_RAW ? RawName()
                          : path != nullptr                                     ? path
                                                                                : "";
            member.sizeKnown = archive_entry_size_is_set(entry) != 0;
            // A negative size is clamped to 0 before the cast, which would otherwise turn it into
            // a huge unsigned number.
            member.size =
                member.sizeKnown
                    ? static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0))
                    : 0;
            member.encrypted = archive_entry_is_encrypted(entry) != 0;
            // Kept in the walker because SkipCurrent runs on the following Next call and has no
            // Member to look at.
            m_encrypted = member.encrypted;
            m_unread = true;
            return true;
        }
    }

    // A filter such as gzip is under the format.
    bool Compressed() const
    {
        // libarchive counts the plain byte source as a filter too: a bare .tar gives 1, a .tar.gz
        // gives 2.
        return m_archive != nullptr && archive_filter_count(m_archive.get()) > 1;
    }

    bool ReadCurrent(const Member& member, std::vector<std::uint8_t>& bytes, std::string& error)
    {
        // Cleared even if the read is then refused, so a later Next won't try to skip data already
        // taken.
        m_unread = false;
        const std::string name = Quoted(member.name);
        if (member.encrypted)
            return Fail("member " + name + " is encrypted: refused", error);
        if (member.sizeKnown && member.size > kMaxMemberBytes)
            return Fail("member " + name + " is larger than 64 MiB (" +
                            std::to_string(member.size) + " bytes): refused",
                        error);
        bytes.clear();
        std::array<std::uint8_t, kBlockBytes> block{};
        for (;;)
        {
            const la_ssize_t n = archive_read_data(m_archive.get(), block.data(), block.size());
            if (n < 0)
                return Fail(Damaged(), error);
            if (n == 0)
                return true;
            // The declared size is only a claim, so each block is checked against it before being
            // appended. With 1000 bytes declared and a first block of 1500, the read fails with
            // nothing stored.
            if (member.sizeKnown && bytes.size() + static_cast<std::size_t>(n) > member.size)
                return Fail("member " + name + " expands past its declared " +
                                std::to_string(member.size) + " bytes: refused as an archive bomb",
                            error);
            // This limit also covers members with no declared size, such as a raw .gz stream.
            // Exactly 64 MiB is still accepted.
            if (bytes.size() + static_cast<std::size_t>(n) > kMaxMemberBytes)
                return Fail("member " + name + " expands to more than 64 MiB: refused", error);
            if (!Count(static_cast<std::uint64_t>(n), error))
                return false;
            bytes.insert(bytes.end(), block.begin(), block.begin() + n);
        }
    }

private:
    bool Fail(const std::string& why, std::string& error)
    {
        error = why;
        return false;
    }

    // libarchive may have no message to give; building a std::string from that null pointer would
    // be undefined.
    std::string Damaged() const
    {
        const char* why = archive_error_string(m_archive.get());
        return std::string("can't read the archive: ") + (why != nullptr ? why : "unknown format");
    }

    // The total runs over the whole walk, skipped and read members together: 200 MiB skipped and
    // then 60 MiB read makes 260 MiB and is refused, while exactly 256 MiB passes.
    bool Count(std::uint64_t n, std::string& error)
    {
        m_expanded += n;
        if (m_expanded <= kMaxArchiveExpandedBytes)
            return true;
        return Fail("it expands to more than 256 MiB: refused as an archive bomb", error);
    }

    // Zip members are found through the central directory and skipped without expanding them;
    // an encrypted member cannot be expanded at all. Any other stream is expanded to be skipped,
    // and that counts.
    bool SkipCurrent(std::string& error)
    {
        m_unread = false;
        archive* a = m_archive.get();
        // The format code carries variant bits below its family, so it is masked before the
        // comparison. A zip inside a compressed stream has more than one filter and takes the
        // expanding path below.
        const bool zip = (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
        if ((zip && archive_filter_count(a) <= 1) || m_encrypted)
            return archive_read_data_skip(a) == ARCHIVE_OK || Fail(Damaged(), error);
        for (;;)
        {
            const void* buffer = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(a, &buffer, &size, &offset);
            if (r == ARCHIVE_EOF)
                return true;
            if (r < ARCHIVE_WARN)
                return Fail(Damaged(), error);
            if (!Count(size, error))
                return false;
        }
    }

    // Dropping the last extension turns "game.sfc.gz" into "game.sfc", which HasRomExtension then
    // accepts. Bytes in memory have no path to take a name from.
    std::string RawName() const
    {
        if (!m_input.bytes.empty())
            return "data";
        return m_input.path.stem().string();
    }

    const ArchiveInput& m_input;
    bool m_whole;
    ArchivePtr m_archive;
    std::size_t m_count = 0;
    std::uint64_t m_expanded = 0;
    bool m_unread = false;
    bool m_encrypted = false;
};

std::string BaseName(const std::string& name)
{
    const auto slash = name.find_last_of("/\\");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

} // namespace

bool LooksLikeArchive(std::span<const std::uint8_t> head)
{
    // The length is tested before comparing, so a head shorter than a magic simply doesn't match.
    auto starts = [&](std::initializer_list<std::uint8_t> magic)
    { return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin()); };
    static constexpr std::uint8_t kUstar[] = {'u', 's', 't', 'a', 'r'};
    return starts({'P', 'K', 3, 4}) || starts({'P', 'K', 5, 6}) ||
           starts({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}) || starts({0x1F, 0x8B}) ||
           starts({0xFD, '7', 'z', 'X', 'Z', 0}) || starts({'B', 'Z', 'h'}) ||
           starts({0x28, 0xB5, 0x2F, 0xFD}) ||
           (head.size() >= 262 && std::equal(std::begin(kUstar), std::end(kUstar), &head[257]));
}

bool IsArchiveFile(const std::filesystem::path& path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; pread then fails on it, as
    // it does on a folder, and the answer is false.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::array<std::uint8_t, kHeadBytes> head{};
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    ::close(fd);
    // Only the bytes really read are passed on, so the zero filling of a short file is never
    // examined.
    return n > 0 && LooksLikeArchive(std::span(head).first(static_cast<std::size_t>(n)));
}

namespace
{

ArchiveListing List(const ArchiveInput& input, bool wholeStream, bool& compressed,
                    std::vector<std::string>& regular)
{
    ArchiveListing listing;
    listing.wholeStream = wholeStream;
    Walker walk(input, wholeStream);
    if (!walk.Open(listing.error))
        return listing;
    Member member;
    while (walk.Next(member, listing.error))
    {
        regular.push_back(member.name);
        if (HasRomExtension(member.name))
            listing.romNames.push_back(member.name);
    }
    compressed = walk.Compressed();
    // Next returns false both at the end and on a failure, and only the error text tells them
    // apart. Names gathered before a failure are dropped.
    if (!listing.error.empty())
        listing.romNames.clear();
    return listing;
}

} // namespace

ArchiveListing ListArchiveRoms(const ArchiveInput& input)
{
    bool compressed = false;
    std::vector<std::string> regular;
    ArchiveListing listing = List(input, false, compressed, regular);
    // Runs the walk again as one raw stream when a compressed file parsed without error but showed
    // no regular member. Both lists are still empty of names at this point, so nothing is listed
    // twice.
    if (listing.error.empty() && regular.empty() && compressed)
        listing = List(input, true, compressed, regular);
    if (!listing.error.empty())
        return listing;
    if (listing.romNames.empty() && regular.size() == 1)
        listing.romNames = regular;
    // One bad ROM path refuses the whole archive. The message is built before the clear because
    // name refers into romNames, and the break is needed because the clear ends the iteration's
    // validity.
    for (const std::string& name : listing.romNames)
    {
        if (LeavesArchive(name))
        {
            listing.error = "member " + Quoted(name) + " has a path out of the archive: refused";
            listing.romNames.clear();
            break;
        }
    }
    return listing;
}

// Works in two passes: the listing settles which name is wanted, then a fresh Walker goes from the
// start to that member, with its member and byte counts back at zero.
ArchiveRead ReadArchiveRom(const ArchiveInput& input, const std::string& member)
{
    ArchiveRead read;
    const ArchiveListing listing = ListArchiveRoms(input);
    if (!listing.error.empty())
    {
        read.error = listing.error;
        return read;
    }
    std::string wanted = member;
    if (wanted.empty())
    {
        if (listing.romNames.empty())
        {
            read.error = "it holds no ROM file (.sfc, .smc, .swc or .fig)";
            return read;
        }
        if (listing.romNames.size() > 1)
        {
            read.error = "it holds " + std::to_string(listing.romNames.size()) +
                         " ROMs; name one as ARCHIVE:MEMBER:";
            for (const std::string& name : listing.romNames)
                read.error += "\n  " + name;
            return read;
        }
        wanted = listing.romNames.front();
    }
    if (LeavesArchive(wanted))
    {
        read.error = "member " + Quoted(wanted) + " has a path out of the archive: refused";
        return read;
    }
    // The exact path, else the only member of that name in any folder.
    if (std::find(listing.romNames.begin(), listing.romNames.end(), wanted) ==
        listing.romNames.end())
    {
        std::vector<std::string> same;
        for (const std::string& name : listing.romNames)
            if (BaseName(name) == wanted)
                same.push_back(name);
        // With "a/x.sfc" and "b/x.sfc", asking for "x.sfc" is ambiguous: wanted stays as given and
        // the search below finds no such member.
        if (same.size() == 1)
            wanted = same.front();
    }

    // Must open in the mode the listing used, or the names found there may not turn up again.
    Walker walk(input, listing.wholeStream);
    if (!walk.Open(read.error))
        return read;
    Member m;
    while (walk.Next(m, read.error))
    {
        // Compared with each regular member, not just the listed ROMs; when a path occurs twice,
        // the first in archive order is read.
        if (m.name != wanted)
            continue;
        read.member = m.name;
        if (!walk.ReadCurrent(m, read.bytes, read.error))
            read.bytes.clear();
        return read;
    }
    // An empty error means the walk reached the end without a match; otherwise the walker's own
    // reason is kept.
    if (read.error.empty())
        read.error = "no member " + Quoted(wanted) + " in the archive";
    return read;
}

} // namespace tavrin::rom
