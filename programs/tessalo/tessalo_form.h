// SPDX-License-Identifier: GPL-3.0-or-later
// The info window's state and handlers in plain code. The wx window (CTessaloDlg) is one view of
// it; tests drive it with a recording view and no display.
#pragma once

#include "rom/rom_header.h"
#include "tessalo_logic.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tessalo
{

// What the form needs from its window.
class ITessaloView
{
public:
    virtual ~ITessaloView() = default;
    virtual void SetFieldText(int id, const std::string& text) = 0;
    virtual void SetFixCrcEnabled(bool bEnabled) = 0;
    // A message box with an OK button; returns when the user has dismissed it.
    virtual void ShowMessage(std::string_view text) = 0;
};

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
    bool IsFixCrcEnabled() const { return m_bFixCrcEnabled; }
    TextColour ColourOf(int id) const;
    // Why the field is red; empty when it is not.
    std::string_view WarningReasonOf(int id) const;
    const std::filesystem::path& Path() const { return m_strPath; }
    const tavrin::rom::RomHeaderInfo& Record() const { return m_finder.Info(); }

private:
    // The decoder's display side.
    void ShowField(tavrin::rom::HeaderField field, std::string_view text) override;
    void EnableFixCrc(bool bEnable) override;
    void ShowMessage(std::string_view text) override;

    void SetField(int id, std::string_view text);

    ITessaloView& m_view;
    tavrin::rom::RomHeaderFinder m_finder;
    std::map<int, std::string> m_fields;
    bool m_bFixCrcEnabled = false;
    std::filesystem::path m_strPath;
};

} // namespace tessalo
