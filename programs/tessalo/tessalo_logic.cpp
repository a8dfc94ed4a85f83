#include "tessalo_logic.h"

#include <cstdlib>

namespace tessalo
{

namespace
{

// strtoul's reading: leading hex digits, an optional "0x", nothing read gives 0.
unsigned long ParseHex(std::string_view part)
{
    const std::string s(part);
    return std::strtoul(s.c_str(), nullptr, 16);
}

} // namespace

std::vector<std::string> FieldSampleTexts(int id)
{
    using namespace tavrin::rom;
    std::vector<std::string> texts;
    auto addTable = [&texts](HeaderTable table)
    {
        for (const HeaderTextRow& row : table)
            texts.emplace_back(row.text);
    };
    switch (id)
    {
    case kIdTitle:
        texts.emplace_back(kTitleBytes, 'W');
        break;
    case kIdMakeup:
        for (const HeaderTextRow& speed : kSpeedTable)
            for (const HeaderTextRow& map : kMapTable)
                texts.push_back(std::string(speed.text) + ", " + map.text);
        break;
    case kIdRomType:
        addTable(kRomTypeTable);
        break;
    case kIdRomSize:
        addTable(kTessaloRules.romSizeTable);
        break;
    case kIdSramSize:
        addTable(kSramSizeTable);
        break;
    case kIdCountry:
        addTable(kCountryTable);
        break;
    case kIdLicense:
        addTable(kLicenseeTable);
        break;
    case kIdVersion:
        texts.push_back(FormatVersion(0xFF));
        break;
    case kIdInverseChecksum:
    case kIdChecksum:
        // Digits differ in width in proportional fonts: try each one.
        for (const char digit : std::string_view("0123456789ABCDEF"))
        {
            const std::uint16_t value =
                static_cast<std::uint16_t>(std::stoul(std::string(4, digit), nullptr, 16));
            texts.push_back(FormatChecksumField(value, value));
        }
        break;
    default:
        break;
    }
    return texts;
}

bool IsChecksumFieldConsistent(std::string_view text)
{
    // The field is read into a 20-byte buffer, so at most 19 characters count.
    constexpr std::size_t kMaxFieldChars = 19;
    constexpr std::size_t kStoredChars = 6;   // "0xHHHH"
    constexpr std::size_t kComputedStart = 8; // after "::"
    text = text.substr(0, kMaxFieldChars);
    const std::string_view stored = text.substr(0, kStoredChars);
    const std::string_view computed =
        text.size() > kComputedStart ? text.substr(kComputedStart) : std::string_view{};
    return ParseHex(stored) == ParseHex(computed);
}

TextColour ControlTextColour(int id, std::string_view text, const ColourFacts& facts)
{
    switch (id)
    {
    case kIdStatic:
        return TextColour::Label;
    case kIdInverseChecksum:
    case kIdChecksum:
        return IsChecksumFieldConsistent(text) ? TextColour::Normal : TextColour::Warning;
    case kIdLicense:
        return text == kNoValidLicence ? TextColour::Warning : TextColour::Normal;
    case kIdRomType:
        return facts.nRomType > 2 ? TextColour::Warning : TextColour::Normal;
    case kIdSramSize:
        return facts.nSramCode > 4 ? TextColour::Warning : TextColour::Normal;
    default:
        return TextColour::Normal;
    }
}

} // namespace tessalo
