// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop_windows.h"

#include "backups.h"
#include "gui_test.h"
#include "qiro_dlg.h"
#include "quorvel_dlg.h"
#include "settings/settings.h"
#include "smc_file_dialog.h"
#include "smc_preview.h"
#include "tessalo_dlg.h"

#include <fstream>
#include <wx/notebook.h>
#include <wx/textctrl.h>

namespace desktop_test
{

using namespace std::chrono_literals;

namespace
{

// Where the LoROM sample keeps its checksum pair.
constexpr std::streamoff kLoRomPairOffset = 0x7FDC;

// TAVRIN_BINARY_DIR is a macro set by the build, so the samples are looked up in the build tree
// and the tests run from any working directory.
std::filesystem::path SampleRom(const char* name)
{
    return std::filesystem::path(TAVRIN_BINARY_DIR) / "samples" / name;
}

// Waits for the window by its title, then pumps events for another 200 ms so that it can paint. A
// false result leaves the window alive: destroying it is left to Open.
bool Mapped(wxTopLevelWindow* window, const wxString& title)
{
    window->Show();
    if (!tavrin::ui::testing::WaitForMapped(title.utf8_string()))
        return false;
    tavrin::ui::testing::PumpEvents(200ms);
    return true;
}

} // namespace

Files::Files()
{
    // The setting is emplaced here because its value needs the path of m_dir. As m_dir is declared
    // first, it is destroyed last, so the override ends before the folder goes.
    m_deviceDir.emplace(tavrin::settings::kDeviceDir, (m_dir.Path() / "devices").string());
    std::filesystem::create_directories(m_dir.Path() / "devices");
    m_staleRom = m_dir.Path() / "stale-lorom.smc";
    // A copy is altered, so the shared sample stays intact for other tests. copy_file throws when
    // the sample is missing.
    std::filesystem::copy_file(SampleRom("lorom-sample.smc"), m_staleRom);
    // Opening with in and out together keeps the contents; out alone would truncate the ROM to
    // nothing.
    std::fstream rom(m_staleRom, std::ios::in | std::ios::out | std::ios::binary);
    rom.seekp(kLoRomPairOffset);
    // Four zero bytes cover 0x7FDC to 0x7FDF, which is both 16-bit halves of the pair.
    const char zeros[4] = {};
    rom.write(zeros, sizeof zeros);
}

std::string NameOf(WindowKind kind)
{
    switch (kind)
    {
    case WindowKind::Tessalo:
        return "tessalo";
    case WindowKind::QuorvelConstructor:
        return "quorvel-constructor";
    case WindowKind::QuorvelBackups:
        return "quorvel-backups";
    case WindowKind::QuorvelDeviceInfo:
        return "quorvel-device-info";
    case WindowKind::RomPreview:
        return "quorvel-rom-preview";
    case WindowKind::Qiro:
        return "qiro";
    }
    // The switch has no default, so a compiler can warn about an unhandled kind. This is reached
    // only by a value that names no enumerator.
    return "?";
}

// Builds the window with no parent, shows it, then does the work that needs it on screen. No
// parent will destroy it, so the caller must pass it to Close.
wxTopLevelWindow* Open(WindowKind kind, const Files& files)
{
    wxTopLevelWindow* window = nullptr;
    switch (kind)
    {
    case WindowKind::Tessalo:
    {
        auto* dlg = new CTessaloDlg(nullptr);
        dlg->OpenFile(wxString(files.StaleRom().c_str(), *wxConvFileName));
        window = dlg;
        break;
    }
    case WindowKind::QuorvelConstructor:
    case WindowKind::QuorvelBackups:
    case WindowKind::QuorvelDeviceInfo:
    {
        // These are notebook page indices; the Backups page is fetched again below with
        // GetPage(1), so both places must agree.
        const int page = kind == WindowKind::QuorvelConstructor ? 0
                         : kind == WindowKind::QuorvelBackups   ? 1
                                                                : 2;
        auto* sheet = new quorvel::CQuorvelDlg(nullptr, page);
        window = sheet;
        break;
    }
    case WindowKind::RomPreview:
    {
        auto* dlg = new quorvel::CSMCFileDialog(
            nullptr, wxString(files.Folder().c_str(), *wxConvFileName), quorvel::kSmcFileFilter);
        window = dlg;
        break;
    }
    case WindowKind::Qiro:
    {
        auto* dlg =
            new tavrin::qiro::CQiroDlg(nullptr, tavrin::qiro::StartMode::Normal,
                                       tavrin::qiro::ConsoleFiles{files.Folder() / "temp2.bin",
                                                                  files.Folder() / "sample.srm"});
        // ChangeValue sets the text without sending a text event, unlike SetValue, so no handler
        // reacts to the sample answer.
        if (auto* answer = dynamic_cast<wxTextCtrl*>(dlg->FindWindow(tavrin::qiro::IDC_ANSWER)))
            answer->ChangeValue("Status: 0x00\nReceived 8 bytes: 55 42 43 00 00 00 00 00");
        window = dlg;
        break;
    }
    }
    // The caller gets only nullptr on failure, so the window has to be destroyed here.
    if (!Mapped(window, window->GetTitle()))
    {
        Close(window);
        return nullptr;
    }
    if (kind == WindowKind::QuorvelBackups)
    {
        // The page reads the device as it is first shown, disabled meanwhile: shown once read.
        auto* page =
            static_cast<quorvel::CBackups*>(static_cast<quorvel::CQuorvelDlg*>(window)->GetPage(1));
        // Events run once first so that the reading can start; a wait begun earlier could find no
        // reading in progress and end at once.
        tavrin::ui::testing::PumpEvents();
        tavrin::ui::testing::WaitFor([&] { return !page->IsReadingDevice(); });
    }
    if (kind == WindowKind::RomPreview)
    {
        // Selecting a ROM fills the panel, as a click in the list does.
        static_cast<quorvel::CSMCFileDialog*>(window)->SelectPath(
            wxString(files.StaleRom().c_str(), *wxConvFileName));
        tavrin::ui::testing::PumpEvents(200ms);
    }
    return window;
}

void Close(wxTopLevelWindow* window)
{
    // Null is accepted so that a TearDown can call this after a failed Open.
    if (window == nullptr)
        return;
    // Destroy on a top-level window is deferred until events are processed, hence the pumping. The
    // pointer must not be used afterwards.
    window->Destroy();
    tavrin::ui::testing::PumpEvents(100ms);
}

std::vector<wxWindow*> ShownDescendants(wxWindow* root)
{
    std::vector<wxWindow*> found;
    for (wxWindow* child : root->GetChildren())
    {
        // A hidden child is skipped with all its contents. Controls on a notebook page that is not
        // selected are therefore left out.
        if (child->IsTopLevel() || !child->IsShownOnScreen())
            continue;
        found.push_back(child);
        const std::vector<wxWindow*> inner = ShownDescendants(child);
        found.insert(found.end(), inner.begin(), inner.end());
    }
    return found;
}

} // namespace desktop_test
