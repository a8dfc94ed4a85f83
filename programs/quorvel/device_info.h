// SPDX-License-Identifier: GPL-3.0-or-later
// The Device Info page: what the attached device reports about itself, read afresh each time the
// tab is selected and on Refresh.
#pragma once

#include "device_info_texts.h"
#include "sheet_page.h"

class wxStaticText;

namespace quorvel
{

class CDeviceInfo final : public CSheetPage
{
public:
    explicit CDeviceInfo(wxWindow* parent);

    void OnSetActive() override { RefreshDeviceInfo(); }

    // A link of its own for this call, the record shown, the link closed.
    void RefreshDeviceInfo();
    // The record's values; without one, `text` in every field ("Unknown" when null).
    void ShowDeviceInfo(const tavrin::device::DeviceInfoRecord* record, const char* text);

    // The texts the fields show now, for tests.
    DeviceInfoTexts ShownTexts() const;

private:
    void Show(const DeviceInfoTexts& texts);
    void OnRefresh(wxCommandEvent& event);

    wxStaticText* m_romCapacity;
    wxStaticText* m_sramCapacity;
    wxStaticText* m_eraseCounter;
    wxStaticText* m_sramModes;
    wxStaticText* m_romModes;
    wxStaticText* m_memoryChips;
    wxStaticText* m_usbChip;
    wxStaticText* m_usbFirmware;
    wxStaticText* m_fpgaChip;
    wxStaticText* m_fpgaCore;
};

} // namespace quorvel
