// SPDX-License-Identifier: GPL-3.0-or-later
// The info window's dialog template: every control with its id, text and place in dialog units.
// The wx window creates its controls from this table, in this order (the tab order).
#pragma once

#include "tessalo_logic.h"

#include <array>
#include <string_view>

namespace tessalo
{

enum class ControlKind
{
    Icon,
    GroupBox,
    CentredText,
    Label,
    RightLabel, // ends at the right edge of its rectangle, next to the value it names
    ValueField, // borderless, read-only, auto-scrolling edit
    DefaultButton,
    Button,
    DisabledButton,
};

enum class IconArt
{
    None,
    RomFile,
    RomInfo,
    Checksum,
};

struct TemplateControl
{
    ControlKind kind;
    int id;
    std::string_view text;
    int x, y, w, h; // dialog units
    IconArt icon = IconArt::None;
};

inline constexpr std::string_view kWindowCaption = "Tessalo";
inline constexpr int kWindowWidthDlu = 270;
inline constexpr int kWindowHeightDlu = 209;

// Added for desktops without a system menu: the About box needs a place a user finds.
inline constexpr int kIdAbout = 4;
inline constexpr std::string_view kAboutMenuText = "&About Tessalo...";

inline constexpr std::array<TemplateControl, 33> kTessaloTemplate = {{
    {ControlKind::Icon, kIdStatic, "", 15, 5, 21, 20, IconArt::RomFile},
    {ControlKind::GroupBox, kIdStatic, "              Selected rom file", 7, 7, 256, 42},
    {ControlKind::CentredText, kIdStatic,
     "Select Super Nintendo rom file, and programm show full file info in Rom Information form", 43,
     16, 213, 16},
    {ControlKind::Label, kIdStatic, "File name:", 13, 35, 35, 8},
    {ControlKind::ValueField, kIdFileName, "", 53, 35, 146, 8},
    {ControlKind::DefaultButton, kIdBrowse, "Browse", 206, 32, 50, 14},
    {ControlKind::Icon, kIdStatic, "", 15, 50, 21, 20, IconArt::RomInfo},
    {ControlKind::GroupBox, kIdStatic, "             Rom information", 7, 53, 256, 131},
    {ControlKind::RightLabel, kIdStatic, "Game title:", 19, 65, 75, 8},
    {ControlKind::RightLabel, kIdStatic, "ROM makeup:", 19, 75, 75, 8},
    {ControlKind::RightLabel, kIdStatic, "ROM type:", 19, 85, 75, 8},
    {ControlKind::RightLabel, kIdStatic, "ROM size:", 19, 96, 75, 8},
    {ControlKind::RightLabel, kIdStatic, "SRAM size:", 19, 105, 75, 8},
    {ControlKind::RightLabel, kIdStatic, "Country:", 19, 115, 75, 8},
    {ControlKind::RightLabel, kIdStatic, "License:", 19, 125, 75, 8},
    {ControlKind::RightLabel, kIdStatic, "Game Version:", 19, 136, 75, 8},
    {ControlKind::ValueField, kIdTitle, "", 98, 65, 157, 8},
    {ControlKind::ValueField, kIdMakeup, "", 98, 75, 157, 8},
    {ControlKind::ValueField, kIdRomType, "", 98, 85, 157, 8},
    {ControlKind::ValueField, kIdRomSize, "", 98, 96, 157, 8},
    {ControlKind::ValueField, kIdSramSize, "", 98, 105, 157, 8},
    {ControlKind::ValueField, kIdCountry, "", 98, 115, 157, 8},
    {ControlKind::ValueField, kIdLicense, "", 98, 125, 157, 8},
    {ControlKind::ValueField, kIdVersion, "", 98, 136, 157, 8},
    {ControlKind::Icon, kIdStatic, "", 20, 146, 21, 20, IconArt::Checksum},
    {ControlKind::GroupBox, kIdStatic, "           Check sum", 14, 147, 240, 31},
    {ControlKind::RightLabel, kIdStatic, "Inverse ROM Checksum:", 46, 157, 79, 8},
    {ControlKind::RightLabel, kIdStatic, "ROM Checksum:", 46, 167, 79, 8},
    {ControlKind::ValueField, kIdInverseChecksum, "", 129, 157, 61, 8},
    {ControlKind::ValueField, kIdChecksum, "", 129, 167, 61, 8},
    {ControlKind::DisabledButton, kIdFixCrc, "Fix CRC", 194, 158, 50, 14},
    {ControlKind::Button, kIdExit, "Exit", 108, 190, 50, 14},
    // Under the Browse and Fix CRC column, where a Linux user looks for it.
    {ControlKind::Button, kIdAbout, "About", 206, 190, 50, 14},
}};

} // namespace tessalo
