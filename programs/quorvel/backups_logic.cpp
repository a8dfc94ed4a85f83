// SPDX-License-Identifier: GPL-3.0-or-later
#include "backups_logic.h"

#include <filesystem>

namespace quorvel
{

namespace backups = tavrin::backups;
using tavrin::device::CDeviceLink;

DeviceContent ReadDeviceContent(bool allMemory)
{
    DeviceContent content;
    CDeviceLink link;
    if (!link.Open(false))
    {
        // Either the link class's own busy state or the failure of this attempt counts as busy;
        // the early return leaves the games empty and the capacity at 0.
        content.busy = CDeviceLink::IsBusy() ||
                       link.LastResult().failure == tavrin::device::DeviceFailure::Busy;
        return content;
    }
    content.opened = true;
    content.found = backups::ReadDeviceGames(link);
    // Needs the link still open, so it comes before Close.
    if (content.found.listed && allMemory)
        content.capacityKbit = link.GetSaveRamCapacity();
    link.Close();
    return content;
}

void CBackupsState::UpdateDirection(bool readChecked, bool refreshed)
{
    // With Read checked but the refresh failed, this is false, so OnFileChosen checks the file as
    // for a write.
    m_bWriteFile = readChecked && refreshed;
    m_bOpenFileDialog = !m_bWriteFile;
}

backups::SramRange CBackupsState::UpdateGameSelection(bool allMemory, std::uint32_t capacityKbit,
                                                      std::optional<std::uint32_t> itemValue)
{
    const backups::SramRange range = backups::SelectionRange(allMemory, capacityKbit, itemValue);
    m_nDataKB = range.dataKB;
    m_dwSramAddr = range.sramAddr;
    // A zero size disables Process even with a file chosen: ready bits 7 become 5, which no longer
    // equals READY_ALL.
    if (m_nDataKB != 0)
        m_dwReady |= READY_SIZE;
    else
        m_dwReady &= ~READY_SIZE;
    return range;
}

void CBackupsState::OnBrowseStart(bool gameSelected)
{
    if (gameSelected)
        m_dwReady |= READY_GAME;
    else
        m_dwReady &= ~READY_GAME;
}

std::optional<std::string> CBackupsState::OnFileChosen(const std::string& path,
                                                       std::uint32_t fileSize)
{
    // Stored before the check because FileLabel, used in the refusal message, takes the name from
    // it.
    m_strFile = path;
    m_dwFileSize = fileSize;
    if (m_bOpenFileDialog)
    {
        auto refusal = backups::CheckFileForWrite(fileSize, m_nDataKB, FileLabel());
        if (refusal)
        {
            // A refusal also drops a file accepted earlier, as its path was already overwritten.
            m_strFile.clear();
            m_dwReady &= ~READY_FILE;
            return refusal;
        }
    }
    m_dwReady |= READY_FILE;
    return std::nullopt;
}

std::string CBackupsState::FileLabel() const
{
    return std::filesystem::path(m_strFile).filename().string();
}

backups::TransferRequest CBackupsState::Request(bool writeChecked, bool verify) const
{
    // The direction follows the caller's button, not m_bWriteFile, and verify is dropped for a
    // read.
    return {writeChecked ? backups::Direction::Write : backups::Direction::Read,
            writeChecked && verify,
            m_nDataKB,
            m_dwSramAddr,
            m_strFile,
            FileLabel()};
}

} // namespace quorvel
