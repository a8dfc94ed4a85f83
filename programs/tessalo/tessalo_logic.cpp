#include "tessalo_logic.h"

#include <cstdio>
#include <cstdlib>

namespace tessalo
{

std::string FormatChecksumField(std::uint16_t wStored, std::uint16_t wComputed)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%.2X%.2X::0x%.4X", static_cast<unsigned>(wStored >> 8),
                  static_cast<unsigned>(wStored & 0xFF), static_cast<unsigned>(wComputed));
    return buf;
}

namespace
{

// strtoul's reading: leading hex digits, an optional "0x", nothing read gives 0.
unsigned long ParseHex(std::string_view part)
{
    const std::string s(part);
    return std::strtoul(s.c_str(), nullptr, 16);
}

} // namespace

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
