#include "smc_preview.h"

#include <algorithm>

namespace quorvel
{

using namespace tavrin::rom;

std::vector<std::string> PreviewSampleTexts(int id)
{
    std::vector<std::string> texts;
    auto addTable = [&texts](HeaderTable table)
    {
        for (const HeaderTextRow& row : table)
            texts.emplace_back(row.text);
    };
    switch (id)
    {
    case IDC_PREVIEW_TITLE:
        texts.emplace_back(kTitleBytes, 'W');
        break;
    case IDC_PREVIEW_MAKEUP:
        for (const HeaderTextRow& speed : kSpeedTable)
            for (const HeaderTextRow& map : kMapTable)
                texts.push_back(std::string(speed.text) + ", " + map.text);
        break;
    case IDC_PREVIEW_ROM_TYPE:
        addTable(kRomTypeTable);
        break;
    case IDC_PREVIEW_ROM_SIZE:
        addTable(kQuorvelRules.romSizeTable);
        break;
    case IDC_PREVIEW_SRAM_SIZE:
        addTable(kSramSizeTable);
        break;
    case IDC_PREVIEW_COUNTRY:
        addTable(kCountryTable);
        break;
    case IDC_PREVIEW_LICENSE:
        addTable(kLicenseeTable);
        break;
    case IDC_PREVIEW_VERSION:
        texts.push_back(FormatVersion(0xFF));
        break;
    default:
        break;
    }
    return texts;
}

CSmcPreview::CSmcPreview(FieldWriter writeField)
    : m_writeField(std::move(writeField)), m_finder(kQuorvelRules, this)
{
}

void CSmcPreview::OnInitDialog()
{
    m_finder.ClearRecord();
    m_examined.clear();
    ClearHeaderFields();
}

void CSmcPreview::OnSelectionChange(const std::string& fileName, const std::filesystem::path& path)
{
    if (fileName.empty())
        return;
    // No message either way: a file that is not a ROM just leaves the panel empty.
    m_finder.LoadRomFile(path);
    m_examined = path;
}

tavrin::content::RomChoice CSmcPreview::Confirm(const std::filesystem::path& path) const
{
    const bool examined = !m_examined.empty() && m_examined == path;
    return tavrin::content::MakeRomChoice(examined ? m_finder.Info() : RomHeaderInfo{}, path);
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
