// SPDX-License-Identifier: GPL-3.0-or-later
// The info window's decisions in plain code: control ids, field texts, colours and the order in
// which fields are cleared. The wx window only mirrors what this file decides.
#pragma once

#include "rom/rom_header.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessalo
{

// Control ids of the window, as in its dialog template.
inline constexpr int kIdStatic = -1; // labels, group boxes, the hint text, the icons
inline constexpr int kIdBrowse = 1;  // default push button: Enter browses
inline constexpr int kIdExit = 2;
inline constexpr int kIdFixCrc = 3;
inline constexpr int kIdTitle = 1000;
inline constexpr int kIdMakeup = 1001;
inline constexpr int kIdRomType = 1002;
inline constexpr int kIdRomSize = 1003;
inline constexpr int kIdSramSize = 1004;
inline constexpr int kIdCountry = 1005;
inline constexpr int kIdLicense = 1006;
inline constexpr int kIdVersion = 1007;
inline constexpr int kIdInverseChecksum = 1008;
inline constexpr int kIdChecksum = 1009;
inline constexpr int kIdFileName = 1011;

// The field that shows a decoded header field.
constexpr int FieldId(tavrin::rom::HeaderField field)
{
    using tavrin::rom::HeaderField;
    switch (field)
    {
    case HeaderField::Title:
        return kIdTitle;
    case HeaderField::RomMakeup:
        return kIdMakeup;
    case HeaderField::RomType:
        return kIdRomType;
    case HeaderField::RomSize:
        return kIdRomSize;
    case HeaderField::SramSize:
        return kIdSramSize;
    case HeaderField::Country:
        return kIdCountry;
    case HeaderField::License:
        return kIdLicense;
    case HeaderField::Version:
        return kIdVersion;
    case HeaderField::InverseChecksum:
        return kIdInverseChecksum;
    case HeaderField::Checksum:
        return kIdChecksum;
    }
    return kIdStatic;
}

// Every value field, in template (tab) order.
inline constexpr std::array<int, 11> kValueFieldIds = {
    kIdFileName, kIdTitle,   kIdMakeup,  kIdRomType,         kIdRomSize,  kIdSramSize,
    kIdCountry,  kIdLicense, kIdVersion, kIdInverseChecksum, kIdChecksum,
};

// `ClearHeaderFields` empties the fields in this order; the makeup field is emptied twice.
inline constexpr std::array<int, 12> kClearHeaderFieldsOrder = {
    kIdFileName, kIdMakeup,  kIdRomType,         kIdRomSize,  kIdSramSize, kIdCountry,
    kIdLicense,  kIdVersion, kIdInverseChecksum, kIdChecksum, kIdMakeup,   kIdTitle,
};

inline constexpr std::string_view kNoValidLicence = "No valid licence";

// Texts a field must show uncut: every row of its table, the widest title, version and checksum
// pair. Empty for the file name field, which scrolls.
std::vector<std::string> FieldSampleTexts(int id);

// True when the two numbers of a checksum field are equal; an empty field is consistent.
bool IsChecksumFieldConsistent(std::string_view text);

enum class TextColour
{
    Normal,
    Label, // blue labels and group boxes
    Warning,
};

// What the window knows when it colours a control.
struct ColourFacts
{
    int romType = 0;           // raw ROM type code of the loaded record
    std::uint8_t sramCode = 0; // raw SRAM size code of the loaded record
};

// The text colour of control `id` showing `text`.
TextColour ControlTextColour(int id, std::string_view text, const ColourFacts& facts);

// Why a value is painted red, for those who cannot see the colour; empty when it is not red.
std::string_view WarningReason(int id, std::string_view text, const ColourFacts& facts);

} // namespace tessalo
