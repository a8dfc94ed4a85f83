// SPDX-License-Identifier: GPL-3.0-or-later
// The Backups page's decisions, without a window: the readiness bits that enable Process, the
// direction and its label, the range of the current choice and the checks on a chosen file.
// CBackups holds one of these and shows what it decides; tests drive it directly.
#pragma once

#include "backups/device_games.h"
#include "backups/sram_selection.h"
#include "backups/sram_transfer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel
{

// m_dwReady bits: Process is enabled exactly when all three are set.
inline constexpr std::uint32_t READY_FILE = 1; // a usable file is chosen
inline constexpr std::uint32_t READY_SIZE = 2; // m_nDataKB is not 0
inline constexpr std::uint32_t READY_GAME = 4; // a game was selected when the file was chosen
inline constexpr std::uint32_t READY_ALL = READY_FILE | READY_SIZE | READY_GAME;

inline constexpr const char* kLabelSelectForWrite = "Select file for write...";
inline constexpr const char* kLabelSelectForRead = "Select file for read...";
inline constexpr const char* kTextDeviceBusy = "Device busy";
inline constexpr const char* kAllMemoryName = "content";

// What OnBrowse's dialog is asked for.
inline constexpr const char* kBrowseDefaultExtension = "srm";
inline constexpr const char* kBrowseFilter = "Save RAM files (*.srm)|*.srm|All files (*.*)|*.*||";

// What a refresh reads from the device: whether a link opened (and when not, whether the device
// was busy), what the content offers, and for "All memory content" the Save RAM capacity. It
// runs on the page's worker: a link of its own, closed before it returns.
struct DeviceContent
{
    bool opened = false;
    bool busy = false;
    tavrin::backups::DeviceGames found;
    std::uint32_t capacityKbit = 0; // 0 unless asked for and the content was listed
};
DeviceContent ReadDeviceContent(bool allMemory);

class CBackupsState
{
public:
    // The direction after a refresh: a file to write (Read SRAM) only when the device content
    // was read; otherwise the page behaves as for Write SRAM, whichever button is checked.
    void UpdateDirection(bool readChecked, bool refreshed);
    const char* DirectionLabel() const
    {
        return m_bWriteFile ? kLabelSelectForWrite : kLabelSelectForRead;
    }

    // The choice's range into m_nDataKB and m_dwSramAddr, and READY_SIZE.
    tavrin::backups::SramRange UpdateGameSelection(bool allMemory, std::uint32_t capacityKbit,
                                                   std::optional<std::uint32_t> itemValue);

    // Browse, before its dialog: READY_GAME from whether the list has a selected entry.
    void OnBrowseStart(bool gameSelected);
    // Browse, after OK: the chosen file and its probed size. In the Write SRAM direction the
    // three checks run; the failed check's message is returned, and the file is dropped.
    std::optional<std::string> OnFileChosen(const std::string& path, std::uint32_t fileSize);

    bool ProcessEnabled() const { return m_dwReady == READY_ALL; }
    // The Target file field: the chosen file's name without its folder.
    std::string FileLabel() const;

    // The transfer as the page's choices describe it now.
    tavrin::backups::TransferRequest Request(bool writeChecked, bool verify) const;

    bool m_bWriteFile = false;
    bool m_bOpenFileDialog = true;
    std::uint32_t m_dwFileSize = tavrin::backups::kFileSizeUnknown;
    std::uint32_t m_nDataKB = 0;
    std::uint32_t m_dwReady = 0;
    std::uint32_t m_dwSramAddr = 0;
    std::string m_strFile;
};

} // namespace quorvel
