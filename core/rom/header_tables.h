// SPDX-License-Identifier: GPL-3.0-or-later
// Code tables of the SNES internal header: every coded field is turned into words through one of
// these, by one lookup rule that also reports a miss so the header finder can count it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::rom
{

// One table row: a header code and its text, NUL-padded to 64 bytes (65 bytes in all).
struct HeaderTextRow
{
    std::uint8_t code;
    char text[64];
};
static_assert(sizeof(HeaderTextRow) == 65);

// A decoded field: the position of the row used (not the code) and that row's text.
struct HeaderFieldText
{
    std::uint8_t nRow;
    char szText[64];
};
static_assert(sizeof(HeaderFieldText) == 65);

using HeaderTable = std::span<const HeaderTextRow>;

// A lookup never scans further than this many rows.
inline constexpr std::size_t kMaxTableRows = 256;

struct HeaderLookup
{
    std::uint8_t nRow; // the matched row, or the fallback row on a miss
    const char* text;  // that row's text
    bool miss;
};

// Scans the rows in order: the first row whose code equals key is a hit; the end row (the first
// row after row 0 whose code is 0) means a miss, answered with the fallback row.
constexpr HeaderLookup LookupHeaderField(HeaderTable table, std::uint8_t key,
                                         std::uint8_t fallbackRow)
{
    const std::size_t limit = table.size() < kMaxTableRows ? table.size() : kMaxTableRows;
    for (std::size_t i = 0; i < limit; ++i)
    {
        if (table[i].code == key)
            return {static_cast<std::uint8_t>(i), table[i].text, false};
        if (i > 0 && table[i].code == 0)
            break;
    }
    return {fallbackRow, table[fallbackRow].text, true};
}

// SRAM size in kilobits by SRAM size code 0-7; a code above 7 gives 0.
inline constexpr std::array<std::uint16_t, 8> kSramKbitLadder = {0,   16,  32,  64,
                                                                 128, 256, 512, 1024};

constexpr std::uint16_t SramKbitFromCode(std::uint8_t code)
{
    return code < kSramKbitLadder.size() ? kSramKbitLadder[code] : 0;
}

inline constexpr HeaderTextRow kCountryTable[] = {
    {0x00, "Japan 'NTSC'"},
    {0x01, "USA 'NTSC'"},
    {0x02, "Australia, Europe, Oceania and Asia 'PAL'"},
    {0x03, "Sweden 'PAL'"},
    {0x04, "Finland 'PAL'"},
    {0x05, "Denmark 'PAL'"},
    {0x06, "France 'PAL'"},
    {0x07, "Holland 'PAL'"},
    {0x08, "Spain 'PAL'"},
    {0x09, "Germany, Austria and Switzerland 'PAL'"},
    {0x0A, "Italy 'PAL'"},
    {0x0B, "Hong Kong and China 'PAL'"},
    {0x0C, "Indonesia 'PAL'"},
    {0x0D, "Korea,PAL"},
    {0x00, "Unknown country"},
};

// Also the content plan's list of map choices; the empty end text ends that list.
inline constexpr HeaderTextRow kMapTable[] = {
    {0x00, "LoROM (32kb banks)"},
    {0x01, "HiROM (64kb banks)"},
    {0x00, ""},
};

inline constexpr HeaderTextRow kSpeedTable[] = {
    {0x00, "SlowROM (200ns)"}, {0x01, "Unknown"}, {0x02, "FastROM (150ns)"},
    {0x03, "FastROM (120ns)"}, {0x00, "Unknown"},
};

inline constexpr HeaderTextRow kSramSizeTable[] = {
    {0x00, "(none)"},       {0x01, "16 KiloBits"},   {0x02, "32 KiloBits"},
    {0x03, "64 KiloBits"},  {0x04, "128 KiloBits"},  {0x05, "256 KiloBits"},
    {0x06, "512 KiloBits"}, {0x07, "1024 KiloBits"}, {0x00, "Unsupported size"},
};

// Quorvel's ROM size table. Neither program has a row for code 7 (1 Mbit).
inline constexpr HeaderTextRow kRomSizeTableQuorvel[] = {
    {0x00, "Invalid rom size"}, {0x01, "16 KiloBits"},  {0x02, "32 KiloBits"},
    {0x03, "64 KiloBits"},      {0x04, "128 KiloBits"}, {0x05, "256 KiloBits"},
    {0x06, "512 KiloBits"},     {0x08, "2 MegaBits"},   {0x09, "4 MegaBits"},
    {0x0A, "8 MegaBits"},       {0x0B, "16 MegaBits"},  {0x0C, "32 MegaBits"},
    {0x0D, "48 MegaBits"},      {0x00, "Unknown size"},
};

// Tessalo's ROM size table: without the small sizes, so codes 1-6 miss there.
inline constexpr HeaderTextRow kRomSizeTableTessalo[] = {
    {0x00, "Invalid rom size"}, {0x08, "2 MegaBits"},   {0x09, "4 MegaBits"},
    {0x0A, "8 MegaBits"},       {0x0B, "16 MegaBits"},  {0x0C, "32 MegaBits"},
    {0x0D, "48 MegaBits"},      {0x00, "Unknown size"},
};

inline constexpr HeaderTextRow kRomTypeTable[] = {
    {0x00, "ROM only"},
    {0x01, "ROM and RAM"},
    {0x02, "ROM and Save RAM"},
    {0x03, "ROM and DSP1 chip"},
    {0x04, "ROM, RAM and DSP1 chip"},
    {0x05, "ROM, Save RAM and DSP1 chip"},
    {0x13, "ROM and Super FX chip"},
    {0x45, "ROM, RAM and SA1 chip"},
    {0xE3, "ROM, RAM and GameBoy data"},
    {0xF6, "ROM and DSP2 chip"},
    {0x00, "Unknown rom type..."},
};

// Several publishers appear under more than one code, each row with its own text.
inline constexpr HeaderTextRow kLicenseeTable[] = {
    {0x00, "No valid licence"},
    {0x01, "Nintendo"},
    {0x03, "Imagineer-Zoom"},
    {0x05, "Zamuse"},
    {0x06, "Falcom"},
    {0x08, "Capcom"},
    {0x09, "HOT-B"},
    {0x0A, "Jaleco"},
    {0x0B, "Coconuts"},
    {0x0C, "Rage Software"},
    {0x0E, "Technos"},
    {0x0F, "Mebio Software"},
    {0x12, "Gremlin Graphics"},
    {0x13, "Electronic Arts"},
    {0x15, "COBRA Team"},
    {0x16, "Human/Field"},
    {0x17, "KOEI"},
    {0x18, "Hudson Soft"},
    {0x1A, "Yanoman"},
    {0x1C, "Tecmo"},
    {0x1E, "Open System"},
    {0x1F, "Virgin Games"},
    {0x20, "KSS"},
    {0x21, "Sunsoft"},
    {0x22, "POW"},
    {0x23, "Micro World"},
    {0x26, "Enix"},
    {0x27, "Loriciel/Electro Brain"},
    {0x28, "Kemco"},
    {0x29, "Seta Co.,Ltd."},
    {0x2D, "Visit Co.,Ltd."},
    {0x31, "Carrozzeria"},
    {0x32, "Dynamic"},
    {0x33, "Nintendo"},
    {0x34, "Magifact"},
    {0x35, "Hect"},
    {0x3C, "Empire Software"},
    {0x3D, "Loriciel"},
    {0x40, "Seika Corp."},
    {0x41, "UBI Soft"},
    {0x46, "System 3"},
    {0x47, "Spectrum Holobyte"},
    {0x49, "Irem"},
    {0x4B, "Raya Systems/Sculptured Software"},
    {0x4C, "Renovation Products"},
    {0x4D, "Malibu Games/Black Pearl"},
    {0x4F, "U.S. Gold"},
    {0x50, "Absolute Entertainment"},
    {0x51, "Acclaim"},
    {0x52, "Activision"},
    {0x53, "American Sammy"},
    {0x54, "GameTek"},
    {0x55, "Hi Tech Expressions"},
    {0x56, "LJN Toys"},
    {0x5A, "Mindscape"},
    {0x5D, "Tradewest"},
    {0x5F, "American Softworks Corp."},
    {0x60, "Titus"},
    {0x61, "Virgin Interactive Entertainment"},
    {0x62, "Maxis"},
    {0x67, "Ocean"},
    {0x69, "Electronic Arts"},
    {0x6B, "Laser Beam"},
    {0x6E, "Elite"},
    {0x6F, "Electro Brain"},
    {0x70, "Infogrames"},
    {0x71, "Interplay"},
    {0x72, "LucasArts"},
    {0x73, "Parker Brothers"},
    {0x75, "STORM"},
    {0x78, "THQ Software"},
    {0x79, "Accolade Inc."},
    {0x7A, "Triffix Entertainment"},
    {0x7C, "Microprose"},
    {0x7F, "Kemco"},
    {0x80, "Misawa"},
    {0x81, "Teichio"},
    {0x82, "Namco Ltd."},
    {0x83, "Lozc"},
    {0x84, "Koei"},
    {0x86, "Tokuma Shoten Intermedia"},
    {0x88, "DATAM-Polystar"},
    {0x8B, "Bullet-Proof Software"},
    {0x8C, "Vic Tokai"},
    {0x8E, "Character Soft"},
    {0x8F, "I''Max"},
    {0x90, "Takara"},
    {0x91, "CHUN Soft"},
    {0x92, "Video System Co., Ltd."},
    {0x93, "BEC"},
    {0x95, "Varie"},
    {0x97, "Kaneco"},
    {0x99, "Pack in Video"},
    {0x9A, "Nichibutsu"},
    {0x9B, "TECMO"},
    {0x9C, "Imagineer Co."},
    {0xA0, "Telenet"},
    {0xA4, "Konami"},
    {0xA5, "K.Amusement Leasing Co."},
    {0xA7, "Takara"},
    {0xA9, "Technos Jap."},
    {0xAA, "JVC"},
    {0xAC, "Toei Animation"},
    {0xAD, "Toho"},
    {0xAF, "Namco Ltd."},
    {0xB1, "ASCII Co. Activison"},
    {0xB2, "BanDai America"},
    {0xB4, "Enix"},
    {0xB6, "Halken"},
    {0xBA, "Culture Brain"},
    {0xBB, "Sunsoft"},
    {0xBC, "Toshiba EMI"},
    {0xBD, "Sony Imagesoft"},
    {0xBF, "Sammy"},
    {0xC0, "Taito"},
    {0xC2, "Kemco"},
    {0xC3, "Square"},
    {0xC4, "Tokuma Soft"},
    {0xC5, "Data East"},
    {0xC6, "Tonkin House"},
    {0xC8, "KOEI"},
    {0xCA, "Konami USA"},
    {0xCB, "NTVIC"},
    {0xCD, "Meldac"},
    {0xCE, "Pony Canyon"},
    {0xCF, "Sotsu Agency/Sunrise"},
    {0xD0, "Disco/Taito"},
    {0xD1, "Sofel"},
    {0xD2, "Quest Corp."},
    {0xD3, "Sigma"},
    {0xD6, "Naxat"},
    {0xD8, "Capcom Co., Ltd."},
    {0xD9, "Banpresto"},
    {0xDA, "Tomy"},
    {0xDB, "Acclaim"},
    {0xDD, "NCS"},
    {0xDE, "Human Entertainment"},
    {0xDF, "Altron"},
    {0xE0, "Jaleco"},
    {0xE2, "Yutaka"},
    {0xE4, "T&ESoft"},
    {0xE5, "EPOCH Co.,Ltd."},
    {0xE7, "Athena"},
    {0xE8, "Asmik"},
    {0xE9, "Natsume"},
    {0xEA, "King Records"},
    {0xEB, "Atlus"},
    {0xEC, "Sony Music Entertainment"},
    {0xEE, "IGS"},
    {0xF1, "Motown Software"},
    {0xF2, "Left Field Entertainment"},
    {0xF3, "Beam Software"},
    {0xF4, "Tec Magik"},
    {0xF9, "Cybersoft"},
    {0xFF, "Hudson Soft"},
    {0x00, ""},
};

// The fallback row of each field, fixed by the decoder.
inline constexpr std::uint8_t kSpeedFallbackRow = 1;
inline constexpr std::uint8_t kMapFallbackRow = 0;
inline constexpr std::uint8_t kRomTypeFallbackRow = 9; // "ROM and DSP2 chip", not the end row
inline constexpr std::uint8_t kRomSizeFallbackRow = 0;
inline constexpr std::uint8_t kSramSizeFallbackRow = 0;
inline constexpr std::uint8_t kCountryFallbackRow = 14; // the end row, "Unknown country"
inline constexpr std::uint8_t kLicenseeFallbackRow = 0;

} // namespace tavrin::rom
