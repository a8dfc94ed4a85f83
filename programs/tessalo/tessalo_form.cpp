#include "tessalo_form.h"

#include <filesystem>

namespace tessalo
{

CTessaloForm::CTessaloForm(ITessaloView& view) : m_view(view)
{
    for (int id : kValueFieldIds)
        m_fields[id];
}

void CTessaloForm::ChooseFile(const std::string& strPath)
{
    SetField(kIdFileName, std::filesystem::path(strPath).filename().string());
    m_strPath = strPath;
    LoadRomFile(strPath);
}

void CTessaloForm::LoadRomFile(const std::string& /*strPath*/)
{
    // Wired to the ROM library once it is available.
}

void CTessaloForm::ClearHeaderFields()
{
    for (int id : kClearHeaderFieldsOrder)
        SetField(id, {});
}

void CTessaloForm::OnFixCrc() {}

const std::string& CTessaloForm::FieldText(int id) const
{
    static const std::string kNone;
    const auto it = m_fields.find(id);
    return it == m_fields.end() ? kNone : it->second;
}

TextColour CTessaloForm::ColourOf(int id) const
{
    return ControlTextColour(id, FieldText(id), m_facts);
}

void CTessaloForm::SetField(int id, std::string text)
{
    m_fields[id] = text;
    m_view.SetFieldText(id, m_fields[id]);
}

void CTessaloForm::SetFixCrc(bool bEnabled)
{
    m_bFixCrcEnabled = bEnabled;
    m_view.SetFixCrcEnabled(bEnabled);
}

} // namespace tessalo
