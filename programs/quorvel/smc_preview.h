// SPDX-License-Identifier: GPL-3.0-or-later
// The ROM preview of Quorvel's file-open dialog without a window: the panel's template (ids,
// labels, places), the record it carries back and which selection changes examine a file. The
// wx dialog (smc_file_dialog.h) only forwards its file control's events here and shows the
// texts this class writes.
#pragma once

#include "content/content_plan.h"
#include "rom/rom_header.h"

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel
{

// Value fields of the preview panel (child template 116).
enum SmcPreviewId : int
{
    IDC_PREVIEW_TITLE = 1000,
    IDC_PREVIEW_MAKEUP = 1001,
    IDC_PREVIEW_ROM_TYPE = 1003,
    IDC_PREVIEW_ROM_SIZE = 1005,
    IDC_PREVIEW_SRAM_SIZE = 1007,
    IDC_PREVIEW_COUNTRY = 1010,
    IDC_PREVIEW_LICENSE = 1012,
    IDC_PREVIEW_VERSION = 1014,
};

// The panel in dialog units.
inline constexpr int kPreviewWidthDlu = 270;
inline constexpr int kPreviewHeightDlu = 89;
inline constexpr int kPreviewIconXDlu = 11;
inline constexpr int kPreviewIconYDlu = 7;
inline constexpr int kPreviewFieldWidthDlu = 169;
inline constexpr int kPreviewRowHeightDlu = 8;

struct PreviewFieldRow
{
    tavrin::rom::HeaderField field;
    int id;
    std::string_view label;
    int labelX, labelY, labelWidth; // dialog units
    int fieldX, fieldY;
};

// Labels and value fields in template (tab) order.
inline constexpr std::array<PreviewFieldRow, 8> kPreviewFields{{
    {tavrin::rom::HeaderField::Title, IDC_PREVIEW_TITLE, "Game title:", 40, 4, 36, 92, 4},
    {tavrin::rom::HeaderField::RomMakeup, IDC_PREVIEW_MAKEUP, "ROM makeup:", 40, 14, 48, 92, 14},
    {tavrin::rom::HeaderField::RomType, IDC_PREVIEW_ROM_TYPE, "ROM type:", 40, 24, 48, 92, 24},
    {tavrin::rom::HeaderField::RomSize, IDC_PREVIEW_ROM_SIZE, "ROM size:", 18, 34, 48, 83, 34},
    {tavrin::rom::HeaderField::SramSize, IDC_PREVIEW_SRAM_SIZE, "SRAM size:", 18, 44, 48, 78, 44},
    {tavrin::rom::HeaderField::Country, IDC_PREVIEW_COUNTRY, "Country:", 18, 54, 48, 71, 54},
    {tavrin::rom::HeaderField::License, IDC_PREVIEW_LICENSE, "License:", 18, 64, 48, 71, 64},
    {tavrin::rom::HeaderField::Version, IDC_PREVIEW_VERSION, "Game Version:", 18, 74, 48, 71, 74},
}};

// `ClearHeaderFields` empties the fields in this order.
inline constexpr std::array<int, 8> kPreviewClearOrder = {
    IDC_PREVIEW_SRAM_SIZE, IDC_PREVIEW_ROM_SIZE, IDC_PREVIEW_ROM_TYPE, IDC_PREVIEW_TITLE,
    IDC_PREVIEW_MAKEUP,    IDC_PREVIEW_COUNTRY,  IDC_PREVIEW_LICENSE,  IDC_PREVIEW_VERSION,
};

// The open dialog's filter. The Windows program offered "*.smc" only; most ROM files on Linux
// end in .sfc, and GTK matches patterns case-sensitively. "*" is every file: "*.*" would hide
// names without a dot.
inline constexpr const char* kSmcFileFilter =
    "SNES ROMs *.smc *.sfc|*.smc;*.SMC;*.sfc;*.SFC|"
    "ROMs in archives *.zip *.7z *.gz *.tar.*|*.zip;*.ZIP;*.7z;*.gz;*.tgz;*.tar;*.tar.*|"
    "All files *.*|*";

class CSmcPreview final : private tavrin::rom::HeaderFieldSink
{
public:
    using FieldWriter = std::function<void(int id, std::string_view text)>;
    explicit CSmcPreview(FieldWriter writeField);

    // When the dialog opens: the record empty and not valid, the panel empty.
    void OnInitDialog();

    // The file control's selection changed; the current file name may be empty (a folder or
    // nothing selected), and then nothing is examined.
    void OnSelectionChange(const std::string& fileName, const std::filesystem::path& path);

    // OK with this file. A file reached without a selection change in the list (a path typed or
    // pasted into the location entry, or one typed after another file was selected) is examined
    // now: the record handed over always describes the confirmed file.
    tavrin::content::RomChoice Confirm(const std::filesystem::path& path);

    // The ROM members of an archive, for the dialog to ask which one to take; nothing for a
    // file that is not an archive. error gets why an archive cannot be taken at all.
    std::vector<std::string> ArchiveMembers(const std::filesystem::path& path,
                                            std::string& error) const;
    // OK with an archive: the member (empty: its only ROM) is examined now and its choice is
    // named after the member. False with the reason when it cannot be taken.
    bool ConfirmArchived(const std::filesystem::path& path, const std::string& member,
                         tavrin::content::RomChoice& choice, std::string& error);

    const tavrin::rom::RomHeaderInfo& Info() const { return m_finder.Info(); }
    // The file whose facts the record holds; empty when none was examined since the dialog
    // opened.
    const std::filesystem::path& ExaminedPath() const { return m_examined; }

private:
    void ShowField(tavrin::rom::HeaderField field, std::string_view text) override;
    void ClearHeaderFields() override;

    FieldWriter m_writeField;
    tavrin::rom::RomHeaderFinder m_finder;
    std::filesystem::path m_examined;
};

} // namespace quorvel
