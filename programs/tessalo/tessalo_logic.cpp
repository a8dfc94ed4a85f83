// SPDX-License-Identifier: GPL-3.0-or-later
#include "tessalo_logic.h"

#include <cstdlib>

namespace tessalo
{

namespace
{

// strtoul's reading: leading hex digits, an optional "0x", nothing read gives 0.
unsigned long ParseHex(std::string_view part)
{
    // strtoul reads up to a terminator, which a string_view does not promise; the copy ends the
    // reading at the end of the part.
    const std::string s(part);
    return std::strtoul(s.c_str(), nullptr, 16);
}

} // namespace

// Inverts FieldId by trying each value from 0 up to Checksum, so Checksum must stay the last
// enumerator and the values must have no gaps.
std::vector<std::string> FieldSampleTexts(int id)
{
    using tavrin::rom::HeaderField;
    for (int f = 0; f <= static_cast<int>(HeaderField::Checksum); ++f)
    {
        const auto field = static_cast<HeaderField>(f);
        if (FieldId(field) == id)
            return tavrin::rom::HeaderFieldSampleTexts(field, tavrin::rom::kTessaloRules);
    }
    return {};
}

// "0x12AB::0x12AB" splits into characters 0 to 5 and those from 8 on, and both read as 0x12AB. An
// empty text compares 0 with 0.
bool IsChecksumFieldConsistent(std::string_view text)
{
    // The field is read into a 20-byte buffer, so at most 19 characters count.
    constexpr std::size_t kMaxFieldChars = 19;
    constexpr std::size_t kStoredChars = 6;   // "0xHHHH"
    constexpr std::size_t kComputedStart = 8; // after "::"
    text = text.substr(0, kMaxFieldChars);
    const std::string_view stored = text.substr(0, kStoredChars);
    // substr throws when its start lies beyond the end, so a short text gets an empty computed
    // part, which reads as 0.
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
        return facts.romType > 2 ? TextColour::Warning : TextColour::Normal;
    case kIdSramSize:
        // The size doubles with each code: 1 is 16 Kbit, 4 is 128 Kbit and still normal, 5 is 256
        // Kbit and the first to warn.
        return facts.sramCode > 4 ? TextColour::Warning : TextColour::Normal;
    default:
        return TextColour::Normal;
    }
}

std::string_view WarningReason(int id, std::string_view text, const ColourFacts& facts)
{
    // Asking for the colour first keeps reason and colour in step: the conditions live in
    // ControlTextColour alone.
    if (ControlTextColour(id, text, facts) != TextColour::Warning)
        return {};
    switch (id)
    {
    case kIdInverseChecksum:
        return "The stored inverse checksum differs from the computed one (stored::computed). "
               "Fix CRC writes the computed pair.";
    case kIdChecksum:
        return "The stored checksum differs from the computed one (stored::computed). "
               "Fix CRC writes the computed pair.";
    case kIdLicense:
        return "The licensee code is 0 or not a known licensee.";
    case kIdRomType:
        return "The ROM needs a coprocessor, or its ROM type code is unknown.";
    case kIdSramSize:
        return "A Save RAM of 256 Kbit or more, or an unknown size code.";
    // Catches a control that gains a warning colour without a text of its own here.
    default:
        return "A doubtful value.";
    }
}

} // namespace tessalo
