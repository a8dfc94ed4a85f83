// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI programs' windows opened in-process under Xvfb, each with text in its fields, for the
// tests of how they fare on a desktop (themes, screen readers, columns).
#pragma once

#include "support/temp_dir.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class wxTopLevelWindow;
class wxWindow;

namespace desktop_test
{

// ROM files, an empty device folder and QIRO's files, in a fresh folder.
class Files
{
public:
    Files();
    // A LoROM sample whose stored checksum pair no longer fits: Tessalo paints it red.
    const std::filesystem::path& StaleRom() const { return m_staleRom; }
    const std::filesystem::path& Folder() const { return m_dir.Path(); }

private:
    tavrin::testing::TempDir m_dir;
    std::optional<tavrin::testing::ScopedSetting> m_deviceDir;
    std::filesystem::path m_staleRom;
};

enum class WindowKind
{
    Tessalo,
    QuorvelConstructor,
    QuorvelBackups,
    QuorvelDeviceInfo,
    RomPreview,
    Qiro,
};

inline constexpr WindowKind kAllWindows[] = {
    WindowKind::Tessalo,           WindowKind::QuorvelConstructor, WindowKind::QuorvelBackups,
    WindowKind::QuorvelDeviceInfo, WindowKind::RomPreview,         WindowKind::Qiro,
};

std::string NameOf(WindowKind kind); // "tessalo", "quorvel-backups"...

// Shows the window, mapped and painted; nullptr when it did not map. Close it with Destroy().
wxTopLevelWindow* Open(WindowKind kind, const Files& files);
void Close(wxTopLevelWindow* window);

// Every window inside `root` that is shown on screen, top-levels excluded, depth first.
std::vector<wxWindow*> ShownDescendants(wxWindow* root);

} // namespace desktop_test
