// SPDX-License-Identifier: GPL-3.0-or-later
// ROM files and plan entries made by the content tests.
#pragma once

#include "content/content_plan.h"
#include "rom_test_support.h"

#include <cstring>
#include <string>
#include <vector>

namespace tavrin::content::test
{

using rom::test::TempDir;

inline constexpr std::uint32_t kKiB = 1024;
inline constexpr std::uint32_t kMiB = 1024 * 1024;
inline constexpr const char* kLoRom = "LoROM (32kb banks)";
inline constexpr const char* kHiRom = "HiROM (64kb banks)";

// A ROM file's facts as the file dialog hands them over; the header texts are given directly.
struct RomSpec
{
    std::string name = "game.smc";
    std::uint32_t size = 64 * kKiB; // without a copier header
    const char* map = kLoRom;
    const char* romSizeText = "8 MegaBits";
    const char* sramText = "(none)";
    std::uint16_t sramKbit = 0;
    bool hasHeader = false;
    std::string title = "TEST GAME";
};

inline RomChoice MakeChoice(const RomSpec& spec, const std::string& path)
{
    RomChoice c;
    rom::RomHeaderInfo& info = c.info;
    info.m_bValid = true;
    info.m_bHasHeader = spec.hasHeader;
    std::strncpy(info.m_szTitle, spec.title.c_str(), sizeof info.m_szTitle - 1);
    std::strncpy(info.m_MapText.szText, spec.map, sizeof info.m_MapText.szText - 1);
    std::strcpy(info.m_SpeedText.szText, "SlowROM (200ns)");
    std::strcpy(info.m_RomTypeText.szText, "ROM and Save RAM");
    std::strncpy(info.m_RomSizeText.szText, spec.romSizeText, sizeof info.m_RomSizeText.szText - 1);
    std::strncpy(info.m_SramText.szText, spec.sramText, sizeof info.m_SramText.szText - 1);
    info.m_SramText.nRow = 3;
    info.m_dwRomSize = spec.size;
    info.m_wSramKbit = spec.sramKbit;
    c.fileName = spec.name;
    c.fileTitle = spec.name.substr(0, spec.name.rfind('.'));
    c.path = path;
    return c;
}

// The file's bytes: a 512-byte copier header of 0xEE when asked, then a pattern of `size`
// bytes with distinct reset vectors at the LoROM and HiROM places.
inline std::vector<std::uint8_t> RomBytes(const RomSpec& spec, std::uint32_t seed)
{
    auto image = rom::test::PatternFile(spec.size, seed);
    auto put = [&](std::uint32_t at, std::uint16_t value)
    {
        if (at + 1 < image.size())
        {
            image[at] = value & 0xFF;
            image[at + 1] = value >> 8;
        }
    };
    put(0x7FFC, static_cast<std::uint16_t>(0x8000 + seed));
    put(0xFFFC, static_cast<std::uint16_t>(0xC000 + seed));
    if (!spec.hasHeader)
        return image;
    std::vector<std::uint8_t> file(512 + image.size(), 0xEE);
    std::copy(image.begin(), image.end(), file.begin() + 512);
    return file;
}

struct SilentMessages : MessagePresenter
{
    std::vector<std::string> shown;
    void ShowMessage(std::string_view text) override { shown.emplace_back(text); }
};

} // namespace tavrin::content::test
