// SPDX-License-Identifier: GPL-3.0-or-later
#include "tessalo_form.h"

#include "rom/rom_archive.h"
#include "rom/rom_source.h"

namespace tessalo
{

// Keeps the state behind the info window and passes each change on to the view. ChooseFile settles
// the displayed name and the archive member, then LoadRomFile hands the data to the finder, which
// reports back through the sink methods ShowField, ClearHeaderFields, EnableFixCrc and
// ShowMessage. m_member has to be settled before LoadRomFile, which joins it to the path. Texts
// are stored before the view hears of them, so a view can ask for text, colour or reason while it
// updates.
CTessaloForm::CTessaloForm(ITessaloView& view)
    : m_view(view), m_finder(tavrin::rom::kTessaloRules, this)
{
    for (int id : kValueFieldIds)
        m_fields[id];
}

void CTessaloForm::ChooseFile(const std::filesystem::path& path)
{
    std::string name = path.filename().string();
    // LoadRomFile would otherwise join the member of the previous archive to the new path.
    m_member.clear();
    if (tavrin::rom::IsArchiveFile(path))
    {
        std::string error;
        const std::vector<std::string> members = tavrin::rom::ArchiveRomNames(path, error);
        // With an error or a single name m_member stays empty, and LoadRomFile gets the bare path
        // and shows its message if that fails.
        if (error.empty() && members.size() > 1)
        {
            const std::optional<std::string> member = m_view.ChooseMember(members);
            // Cancelling returns before any text or m_strPath changes, so the previous file stays
            // on display.
            if (!member)
                return;
            m_member = *member;
            name += ":" + m_member;
        }
    }
    // A failed archive load blanks this name again, because ClearHeaderFields covers the file name
    // field too.
    SetField(kIdFileName, name);
    m_strPath = path;
    LoadRomFile(path);
}

void CTessaloForm::LoadRomFile(const std::filesystem::path& path)
{
    m_archived = tavrin::rom::IsArchiveFile(path);
    if (!m_archived)
    {
        m_view.SetFixCrcNote({});
        m_finder.LoadRomFile(path);
        return;
    }
    tavrin::rom::LoadedRom rom =
        tavrin::rom::LoadRom(m_member.empty() ? path.string() : path.string() + ":" + m_member);
    if (!rom.Ok())
    {
        // ColourOf combines the record with the field text, so both are reset.
        m_finder.ClearRecord();
        ClearHeaderFields();
        EnableFixCrc(false);
        m_view.SetFixCrcNote({});
        m_view.ShowMessage(rom.CantOpen() ? std::string(tavrin::rom::kCantOpenFileMessage)
                                          : rom.Error());
        return;
    }
    m_finder.LoadRomFile(rom.Reader());
    // Has to follow the finder, which can enable the button through the sink while it loads.
    EnableFixCrc(false);
    m_view.SetFixCrcNote(kArchivedReadOnlyNote);
}

void CTessaloForm::ClearHeaderFields()
{
    for (int id : kClearHeaderFieldsOrder)
        SetField(id, {});
}

void CTessaloForm::OnFixCrc()
{
    if (m_archived)
        return; // read-only: the button is disabled
    m_finder.OnFixCrc(m_strPath);
}

const std::string& CTessaloForm::FieldText(int id) const
{
    // The method returns a reference, so an unknown id needs an empty string that outlives the
    // call.
    static const std::string kNone;
    const auto it = m_fields.find(id);
    return it == m_fields.end() ? kNone : it->second;
}

TextColour CTessaloForm::ColourOf(int id) const
{
    const ColourFacts facts{Record().m_nRomType, Record().m_nSramCode};
    return ControlTextColour(id, FieldText(id), facts);
}

std::string_view CTessaloForm::WarningReasonOf(int id) const
{
    const ColourFacts facts{Record().m_nRomType, Record().m_nSramCode};
    return WarningReason(id, FieldText(id), facts);
}

void CTessaloForm::ShowField(tavrin::rom::HeaderField field, std::string_view text)
{
    SetField(FieldId(field), text);
}

void CTessaloForm::EnableFixCrc(bool enable)
{
    m_fixCrcEnabled = enable;
    m_view.SetFixCrcEnabled(enable);
}

void CTessaloForm::ShowMessage(std::string_view text)
{
    m_view.ShowMessage(text);
}

void CTessaloForm::SetField(int id, std::string_view text)
{
    std::string& field = m_fields[id];
    field = text;
    m_view.SetFieldText(id, field);
}

} // namespace tessalo
