// SPDX-License-Identifier: GPL-3.0-or-later
// The info window's state and handlers in plain code. The wx window (CTessaloDlg) is one view of
// it; tests drive it with a recording view and no display.
#pragma once

#include "rom/rom_header.h"
#include "tessalo_logic.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessalo
{

// What the form needs from its window.
class ITessaloView
{
public:
    virtual ~ITessaloView() = default;
    virtual void SetFieldText(int id, const std::string& text) = 0;
    virtual void SetFixCrcEnabled(bool enabled) = 0;
    // A message box with an OK button; returns when the user has dismissed it.
    virtual void ShowMessage(std::string_view text) = 0;
    // Why Fix CRC is disabled for the file shown; empty when it is not for that reason.
    virtual void SetFixCrcNote(std::string_view /*why*/) {}
    // Which ROM of an archive that holds several to show; nothing when the user cancels.
    virtual std::optional<std::string> ChooseMember(const std::vector<std::string>& /*members*/)
    {
        return std::nullopt;
    }
};

// Fix CRC stays disabled for a ROM in an archive: the repair writes four bytes in place.
inline constexpr std::string_view kArchivedReadOnlyNote =
    "This ROM is in an archive and is shown read-only: Fix CRC repairs a ROM file in place. "
    "Take the ROM out of the archive to repair its checksum.";

class CTessaloForm : private tavrin::rom::HeaderFieldSink
{
public:
    explicit CTessaloForm(ITessaloView& view);

    // What Browse does once a file is chosen (also `tessalo FILE`): name, path, load.
    void ChooseFile(const std::filesystem::path& path);
    void LoadRomFile(const std::filesystem::path& path);
    void ClearHeaderFields() override;
    void OnFixCrc();

    const std::string& FieldText(int id) const;
    bool IsFixCrcEnabled() const { return m_fixCrcEnabled; }
    TextColour ColourOf(int id) const;
    // Why the field is red; empty when it is not.
    std::string_view WarningReasonOf(int id) const;
    const std::filesystem::path& Path() const { return m_strPath; }
    // The file shown is a ROM in an archive (read-only).
    bool IsArchived() const { return m_archived; }
    const tavrin::rom::RomHeaderInfo& Record() const { return m_finder.Info(); }

private:
    // The decoder's display side.
    void ShowField(tavrin::rom::HeaderField field, std::string_view text) override;
    void EnableFixCrc(bool enable) override;
    void ShowMessage(std::string_view text) override;

    void SetField(int id, std::string_view text);

    ITessaloView& m_view;
    tavrin::rom::RomHeaderFinder m_finder;
    std::map<int, std::string> m_fields;
    bool m_fixCrcEnabled = false;
    std::filesystem::path m_strPath;
    std::string m_member; // the archive member shown, when the archive holds several ROMs
    bool m_archived = false;
};

} // namespace tessalo
