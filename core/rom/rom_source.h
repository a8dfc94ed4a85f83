// SPDX-License-Identifier: GPL-3.0-or-later
// A ROM as the tools take it: a plain file, or one member of an archive ("game.zip:Game.sfc"),
// with an optional patch applied in memory. Every program opens ROMs through LoadRom, so the
// command line and the windows take the same files and refuse the same ones alike.
#pragma once

#include "rom/rom_file.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrin::rom
{

// A plain file the tools patch or keep in memory is at most this long.
inline constexpr std::uint64_t kMaxRomBytesInMemory = 64ull << 20;

struct RomLocation
{
    std::filesystem::path file;
    std::string member; // empty: the file itself, or an archive's only ROM
};

// "FILE" or "ARCHIVE:MEMBER". A text naming an existing file is that file even with a colon in
// its name; otherwise it splits at the first colon after which the part before is a file.
RomLocation ParseRomLocation(const std::string& text);
// The location as text, with the file made absolute.
std::string LocationText(const RomLocation& location);

class LoadedRom
{
public:
    bool Ok() const { return m_reader != nullptr; }
    // The file itself could not be opened (the programs' "Can't open file!"); else Error() says
    // why an archive or a patch was refused.
    bool CantOpen() const { return m_cantOpen; }
    const std::string& Error() const { return m_error; }
    // With CantOpen: the system's reason ("No such file or directory").
    const std::string& OpenFailure() const { return m_openFailure; }

    // The name the plan and the windows show: the member's file name, or the file's.
    const std::string& Name() const { return m_name; }
    // Where it is: the absolute path, with ":" and the member for an archive.
    const std::string& Location() const { return m_location; }
    bool Archived() const { return m_archived; }
    bool Patched() const { return m_patched; }

    RomReader& Reader() { return *m_reader; }
    // The bytes, when they are held in memory (archived or patched); empty otherwise.
    std::span<const std::uint8_t> Bytes() const { return m_bytes; }

private:
    friend LoadedRom LoadRom(const std::string&, const std::filesystem::path&);

    std::unique_ptr<RomReader> m_reader;
    std::vector<std::uint8_t> m_bytes;
    bool m_cantOpen = false;
    std::string m_openFailure;
    std::string m_error;
    std::string m_name;
    std::string m_location;
    bool m_archived = false;
    bool m_patched = false;
};

// Opens the ROM named by text and applies the patch file when one is given. A plain file that
// is not patched is read where it lies; any other ROM is held in memory (at most 64 MiB).
LoadedRom LoadRom(const std::string& text, const std::filesystem::path& patch = {});

// The member names of an archive that hold ROMs, or nothing with the reason for a file that is
// not an archive or cannot be read as one: for the windows' choice of a member.
std::vector<std::string> ArchiveRomNames(const std::filesystem::path& file, std::string& error);

} // namespace tavrin::rom
