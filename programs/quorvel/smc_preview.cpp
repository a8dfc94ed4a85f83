// SPDX-License-Identifier: GPL-3.0-or-later
#include "smc_preview.h"

#include "rom/rom_source.h"

#include <algorithm>

namespace quorvel
{

using namespace tavrin::rom;

// Examines ROM files for the preview panel and hands each header text to the writer callback under
// its field id. The finder gets this object as its sink, so a load started by a selection change
// or by Confirm comes back through ShowField and ClearHeaderFields. m_examined names the file that
// the finder's record belongs to, and Confirm reads it to decide whether to examine again.
CSmcPreview::CSmcPreview(FieldWriter writeField)
    : m_writeField(std::move(writeField)), m_finder(kQuorvelRules, this)
{
}

void CSmcPreview::OnInitDialog()
{
    m_finder.ClearRecord();
    // Emptied with the record, so a Confirm before any selection examines its file.
    m_examined.clear();
    ClearHeaderFields();
}

void CSmcPreview::OnSelectionChange(const std::string& fileName, const std::filesystem::path& path)
{
    if (fileName.empty())
        return;
    // No message either way: a file that is not a ROM just leaves the panel empty. An archive
    // shows its only ROM; one with several shows nothing until a member is chosen.
    LoadedRom rom = LoadRom(path.string());
    if (rom.Ok())
        m_finder.LoadRomFile(rom.Reader());
    else if (rom.CantOpen())
        m_finder.LoadRomFile(path);
    else
    {
        m_finder.ClearRecord();
        ClearHeaderFields();
    }
    // Set after a failed load too: Confirm of the same path then uses the cleared record as it is.
    m_examined = path;
}

tavrin::content::RomChoice CSmcPreview::Confirm(const std::filesystem::path& path)
{
    // Paths compare as written, so another spelling of the same file is examined again.
    if (m_examined.empty() || m_examined != path)
    {
        m_finder.LoadRomFile(path);
        m_examined = path;
    }
    return tavrin::content::MakeRomChoice(m_finder.Info(), path);
}

std::vector<std::string> CSmcPreview::ArchiveMembers(const std::filesystem::path& path,
                                                     std::string& error) const
{
    return ArchiveRomNames(path, error);
}

bool CSmcPreview::ConfirmArchived(const std::filesystem::path& path, const std::string& member,
                                  tavrin::content::RomChoice& choice, std::string& error)
{
    // Member "game.sfc" of "set.zip" is loaded as "set.zip:game.sfc".
    LoadedRom rom = LoadRom(member.empty() ? path.string() : path.string() + ":" + member);
    if (!rom.Ok())
    {
        error = rom.CantOpen() ? std::string(kCantOpenFileMessage) : rom.Error();
        return false;
    }
    // A finder of its own, without a sink: the panel and the record in m_finder stay as they are.
    RomHeaderFinder finder(kQuorvelRules);
    finder.LoadRomFile(rom.Reader());
    choice = tavrin::content::MakeRomChoice(finder.Info(), rom);
    return true;
}

void CSmcPreview::ShowField(HeaderField field, std::string_view text)
{
    const auto row = std::find_if(kPreviewFields.begin(), kPreviewFields.end(),
                                  [field](const PreviewFieldRow& r) { return r.field == field; });
    if (row != kPreviewFields.end())
        m_writeField(row->id, text);
}

void CSmcPreview::ClearHeaderFields()
{
    for (int id : kPreviewClearOrder)
        m_writeField(id, {});
}

} // namespace quorvel
