// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive_maker.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstring>
#include <stdexcept>
#include <zlib.h>

namespace tavrin::testing
{

namespace
{

// libarchive's write callback: data is the vector MakeArchive passed to archive_write_open.
// Returning the full length tells libarchive that the whole block was taken.
la_ssize_t Append(archive*, void* data, const void* buffer, std::size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(data);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    out->insert(out->end(), bytes, bytes + length);
    return static_cast<la_ssize_t>(length);
}

// libarchive's codes fall below zero as they get worse, so this throws on ARCHIVE_FAILED and
// ARCHIVE_FATAL and lets ARCHIVE_WARN pass.
void Check(archive* a, int r)
{
    if (r < ARCHIVE_WARN)
        throw std::runtime_error(std::string("libarchive: ") + archive_error_string(a));
}

std::uint32_t Le32(const std::uint8_t* p)
{
    // The bytes 50 4B 03 04 give 0x04034b50. The top byte is cast first because p[3] would
    // otherwise be a signed int, and a shift by 24 could reach its sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

const char* ArchiveExtension(ArchiveKind kind)
{
    switch (kind)
    {
    case ArchiveKind::Zip:
        return ".zip";
    case ArchiveKind::SevenZip:
        return ".7z";
    case ArchiveKind::Gz:
        return ".gz";
    case ArchiveKind::TarGz:
        return ".tar.gz";
    default:
        return ".tar.xz";
    }
}

std::vector<std::uint8_t> MakeArchive(ArchiveKind kind,
                                      const std::vector<ArchiveMemberSpec>& members,
                                      const ArchiveOptions& options)
{
    // Append writes here through a pointer, so the vector must stay in place until the archive is
    // closed.
    std::vector<std::uint8_t> out;
    archive* a = archive_write_new();
    // Format, filter and options must be set before archive_write_open. storeOnly and passphrase
    // take effect only for Zip.
    switch (kind)
    {
    case ArchiveKind::Zip:
        Check(a, archive_write_set_format_zip(a));
        if (options.storeOnly)
            Check(a, archive_write_set_options(a, "zip:compression=store"));
        if (!options.passphrase.empty())
        {
            Check(a, archive_write_set_options(a, "zip:encryption=traditional"));
            Check(a, archive_write_set_passphrase(a, options.passphrase.c_str()));
        }
        break;
    case ArchiveKind::SevenZip:
        Check(a, archive_write_set_format_7zip(a));
        break;
    case ArchiveKind::Gz:
        // The raw format stores just the bytes of a single entry, without its name, so Gz takes
        // one member.
        Check(a, archive_write_set_format_raw(a));
        Check(a, archive_write_add_filter_gzip(a));
        break;
    case ArchiveKind::TarGz:
        Check(a, archive_write_set_format_pax_restricted(a));
        Check(a, archive_write_add_filter_gzip(a));
        break;
    case ArchiveKind::TarXz:
        Check(a, archive_write_set_format_pax_restricted(a));
        Check(a, archive_write_add_filter_xz(a));
        break;
    }
    // No padding to 10 KiB blocks: the bytes are the archive as a file holds it.
    archive_write_set_bytes_in_last_block(a, 1);
    Check(a, archive_write_open(a, &out, nullptr, Append, nullptr));
    for (const ArchiveMemberSpec& m : members)
    {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size has to be known before the header is written, as tar puts it ahead of the data.
        archive_entry_set_size(e, static_cast<la_int64_t>(m.bytes.size()));
        Check(a, archive_write_header(a, e));
        // An empty member is a header alone. A short write is turned into ARCHIVE_FATAL so that
        // Check throws.
        if (!m.bytes.empty() && archive_write_data(a, m.bytes.data(), m.bytes.size()) !=
                                    static_cast<la_ssize_t>(m.bytes.size()))
            Check(a, ARCHIVE_FATAL);
        archive_entry_free(e);
    }
    // Closing flushes the compressor and writes the end of the archive, such as the Zip central
    // directory, through Append; out is complete only after this.
    Check(a, archive_write_close(a));
    archive_write_free(a);
    return out;
}

// Changes only the declared uncompressed sizes; the packed data and its compressed sizes stay, so
// the archive claims a size its contents need not have.
void SetZipDeclaredSizes(std::vector<std::uint8_t>& zip, std::uint32_t size)
{
    // Looks for signatures at every byte offset. 46 is the fixed length of a central header, so
    // the furthest write, at + 24 to at + 27, stays inside; a shorter buffer is left as it is.
    for (std::size_t at = 0; at + 46 <= zip.size(); ++at)
    {
        const std::uint32_t sig = Le32(&zip[at]);
        if (sig == 0x04034b50) // local header: uncompressed size at 22
            PutLe32(&zip[at + 22], size);
        else if (sig == 0x02014b50) // central header: at 24
            PutLe32(&zip[at + 24], size);
        else if (sig == 0x08074b50) // data descriptor: at 12
            PutLe32(&zip[at + 12], size);
    }
}

// Feeds the same 1 MiB block of zeros again and again, so only the compressed result grows in
// memory. 2.5 MiB goes in as 1, 1 and 0.5 MiB; zero bytes still make one pass and give a valid
// empty gzip stream.
std::vector<std::uint8_t> GzipOfZeros(std::uint64_t bytes)
{
    z_stream z{};
    // Adding 16 to the 15 window bits makes zlib write a gzip wrapper instead of its own.
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::vector<std::uint8_t> zeros(1 << 20, 0), out, chunk(1 << 16);
    std::uint64_t left = bytes;
    int flush = Z_NO_FLUSH;
    do
    {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        left -= n;
        // Z_FINISH goes with the last block and also ends the outer loop.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = zeros.data();
        z.avail_in = static_cast<uInt>(n);
        // A full chunk may mean more output is waiting, so deflate runs again until it leaves
        // room; by then this block is used up.
        do
        {
            z.next_out = chunk.data();
            z.avail_out = static_cast<uInt>(chunk.size());
            deflate(&z, flush);
            // Only the filled part of the chunk is copied: its size less what avail_out says is
            // still free.
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

} // namespace tavrin::testing
