// SPDX-License-Identifier: GPL-3.0-or-later
#include "rom/rom_source.h"

#include "patch/rom_patch.h"
#include "rom/rom_archive.h"

#include <system_error>

namespace tavrin::rom
{

namespace
{

// Turns a text typed by the user into a readable ROM. LoadRom splits the text into file and
// member, opens the file and takes one of three paths: an archive member goes into memory, a plain
// file with a patch is read into memory, and a plain file without one stays an open RomFile. The
// first two meet at the patch step, which works on m_bytes. A refusal is stored in the LoadedRom
// and returned early, before any reader is set.
bool IsFile(const std::filesystem::path& path)
{
    // With ec, a path that can't be examined counts as no file instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool ReadWhole(RomFile& file, std::vector<std::uint8_t>& bytes)
{
    bytes.resize(file.Length());
    return file.ReadAt(0, bytes) == bytes.size();
}

} // namespace

RomLocation ParseRomLocation(const std::string& text)
{
    if (IsFile(text))
        return {text, {}};
    // For "C:/r/a.zip:b.sfc" the colon at 1 leaves "C", normally no file, so the search goes on to
    // the colon at 10 and gives "C:/r/a.zip" and "b.sfc".
    for (std::size_t colon = text.find(':'); colon != std::string::npos;
         colon = text.find(':', colon + 1))
    {
        const std::filesystem::path file = text.substr(0, colon);
        if (colon > 0 && IsFile(file) && IsArchiveFile(file))
            return {file, text.substr(colon + 1)};
    }
    // No split fits: the whole text becomes the file, so the open failure in LoadRom concerns what
    // the user typed.
    return {text, {}};
}

std::string LocationText(const RomLocation& location)
{
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(location.file, ec);
    if (ec)
        full = location.file;
    return location.member.empty() ? full.string() : full.string() + ":" + location.member;
}

LoadedRom LoadRom(const std::string& text, const std::filesystem::path& patch)
{
    LoadedRom rom;
    const RomLocation where = ParseRomLocation(text);
    rom.m_location = LocationText(where);
    rom.m_name = where.file.filename().string();

    // Archives are opened here too, so a missing archive is reported through CantOpen like a
    // missing plain file.
    auto file = RomFile::Open(where.file, RomFile::Mode::Read, &rom.m_openFailure);
    if (!file)
    {
        rom.m_cantOpen = true;
        return rom;
    }
    if (IsArchiveFile(where.file))
    {
        ArchiveRead read = ReadArchiveRom({.path = where.file}, where.member);
        if (!read.error.empty())
        {
            rom.m_error = read.error;
            return rom;
        }
        rom.m_archived = true;
        // The member comes from the read result, because where.member is empty when the text named
        // just the archive.
        rom.m_location = LocationText({where.file, read.member});
        rom.m_name = std::filesystem::path(read.member).filename().string();
        rom.m_bytes = std::move(read.bytes);
    }
    else if (!where.member.empty())
    {
        rom.m_error = "not an archive, so it has no member \"" + where.member + "\"";
        return rom;
    }
    else if (!patch.empty())
    {
        // Checked before ReadWhole, which allocates the full length at once. Exactly 67108864
        // bytes still pass.
        if (file->Length() > kMaxRomBytesInMemory)
        {
            rom.m_error = "larger than 64 MiB: too large to patch";
            return rom;
        }
        if (!ReadWhole(*file, rom.m_bytes))
        {
            rom.m_cantOpen = true;
            rom.m_openFailure = "the file could not be read";
            return rom;
        }
    }
    else
    {
        rom.m_reader = std::make_unique<RomFile>(std::move(*file));
        return rom;
    }

    if (!patch.empty())
    {
        std::vector<std::uint8_t> patchBytes;
        std::string error;
        if (!patch::ReadPatchFile(patch, patchBytes, error))
        {
            rom.m_error = error;
            return rom;
        }
        patch::PatchResult result = patch::ApplyPatch(rom.m_bytes, patchBytes);
        if (!result.ok)
        {
            rom.m_error = patch.filename().string() + ": " + result.error;
            return rom;
        }
        rom.m_bytes = std::move(result.target);
        rom.m_patched = true;
    }
    // Made last, once m_bytes has its final content: Ok() tests this pointer, so the returns above
    // that carry an error leave it null.
    rom.m_reader = std::make_unique<MemoryRomReader>(rom.m_bytes);
    return rom;
}

std::vector<std::string> ArchiveRomNames(const std::filesystem::path& file, std::string& error)
{
    error.clear();
    if (!IsArchiveFile(file))
        return {};
    ArchiveListing listing = ListArchiveRoms({.path = file});
    error = listing.error;
    // A member of a local is not moved implicitly on return; without std::move the list would be
    // copied.
    return std::move(listing.romNames);
}

} // namespace tavrin::rom
