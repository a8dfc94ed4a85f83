// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_link.h"
#include "device_info.h"
#include "emulator/emulator.h"
#include "resource.h"
#include "sheet_fixture.h"
#include "support/scripted_peer.h"
#include "ui/screenshot.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/notebook.h>
#include <wx/stattext.h>

using namespace quorvel;
using namespace quorvel::testing;
using namespace tavrin::ui::testing;
using tavrin::device::CDeviceLink;

namespace
{

// Flattens the texts into one list, so two sets compare in a single check and a mismatch prints
// the strings. The clipping test pairs this list by index with its array of control ids, so both
// must keep the same order.
std::vector<std::string> Fields(const DeviceInfoTexts& t)
{
    return {t.romCapacity, t.sramCapacity, t.eraseCounter, t.sramModes, t.romModes,
            t.memoryChips, t.usbChip,      t.usbFirmware,  t.fpgaChip,  t.fpgaCore};
}

// The page reads the device in answer to the selection event, and the pump lets that work finish.
// Callers therefore look at the shown texts straight after this returns.
void SelectTab(CQuorvelDlg* sheet, int index)
{
    sheet->GetNotebook()->SetSelection(static_cast<std::size_t>(index)); // sends the page events
    PumpEvents();
}

} // namespace

// Walks the page through three states in order: never selected, selected with no device present,
// and selected while a link in this process holds the device.
TEST_F(SheetTest, DeviceInfoReadsOnEveryTabSelectionAndTellsBusyFromMissing)
{
    CDeviceInfo* page = m_sheet->GetDeviceInfoPage();
    EXPECT_EQ(Fields(page->ShownTexts()), Fields(InitialDeviceInfoTexts()));

    // No peer exists yet, so this read finds nothing. The result still differs from the initial
    // texts, for instance in the ROM modes field, which starts as "Static", so a match proves that
    // the selection caused a read.
    SelectTab(m_sheet, 2);
    EXPECT_EQ(Fields(page->ShownTexts()), Fields(FormatDeviceInfo(nullptr, nullptr)));

    tavrin::testing::ScriptedPeer peer(DeviceRoot());
    CDeviceLink link;
    ASSERT_TRUE(link.Open(false));
    // Leaves the page first, so that coming back to it is a new selection and causes a new read.
    SelectTab(m_sheet, 1);
    SelectTab(m_sheet, 2);
    EXPECT_EQ(Fields(page->ShownTexts()), Fields(FormatDeviceInfo(nullptr, kDeviceBusy)));
    // The comparison above would also pass if the formatter dropped the busy text, since both
    // sides come from it. This checks the words themselves in each field.
    for (const auto& field : Fields(page->ShownTexts()))
        EXPECT_NE(field.find("Device busy"), std::string::npos) << field;
    // The test's own link must be closed first. After that, a busy answer could only come from a
    // link that the page's reads left open.
    link.Close();
    EXPECT_FALSE(CDeviceLink::IsBusy());
}

TEST_F(SheetTest, DeviceInfoRefreshButtonReadsAgain)
{
    // This read happens before there is a device and leaves "Unknown" on the page, so the "Device
    // busy" awaited below can only come from the button.
    SelectTab(m_sheet, 2);
    CDeviceInfo* page = m_sheet->GetDeviceInfoPage();
    tavrin::testing::ScriptedPeer peer(DeviceRoot());
    CDeviceLink link;
    ASSERT_TRUE(link.Open(false));
    auto* refresh = dynamic_cast<wxButton*>(page->FindWindow(IDC_REFRESH));
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->GetLabel(), "Refresh");
    Click(refresh);
    EXPECT_TRUE(WaitFor([&] { return page->ShownTexts().usbChip == "Device busy"; }));
    link.Close();
}

// GTK's fonts are larger than the dialog-unit template assumes: the widest texts any field can
// show must fit inside the page as laid out.
TEST_F(SheetTest, DeviceInfoFieldsNeverClipTheirWidestTexts)
{
    // The page is selected first so that the sizes measured below are those of the page as shown.
    SelectTab(m_sheet, 2);
    CDeviceInfo* page = m_sheet->GetDeviceInfoPage();
    const DeviceInfoTexts widest = WidestDeviceInfoTexts();
    const auto texts = Fields(widest);
    // Same order as the list from Fields: entry i here is the control that shows text i. A new
    // field has to be added at the same place in both.
    const int ids[] = {IDC_ROM_CAPACITY, IDC_SRAM_CAPACITY, IDC_ERASE_COUNTER, IDC_SRAM_MODES,
                       IDC_ROM_MODES,    IDC_MEMORY_CHIPS,  IDC_USB_CHIP,      IDC_USB_FIRMWARE,
                       IDC_FPGA_CHIP,    IDC_FPGA_CORE};
    const wxRect pageRect = page->GetScreenRect();
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        auto* field = dynamic_cast<wxStaticText*>(page->FindWindow(ids[i]));
        ASSERT_NE(field, nullptr) << ids[i];
        wxClientDC dc(field);
        // Measures with the field's own font, because a text's width depends on the font it is
        // drawn in.
        dc.SetFont(field->GetFont());
        const wxSize need = dc.GetTextExtent(wxString::FromUTF8(texts[i]));
        EXPECT_GE(field->GetSize().x, need.x) << texts[i];
        // Screen coordinates put the field and the page in one system, whatever windows lie
        // between them. A field can be wide enough and still run past the page's edge, which this
        // catches.
        EXPECT_TRUE(pageRect.Contains(field->GetScreenRect())) << texts[i];
    }
    for (int id : {IDC_HEADLINE, IDC_DEVICE_CLASS_HEADLINE, IDC_MEMORY_HEADLINE})
    {
        wxWindow* headline = page->FindWindow(id);
        ASSERT_NE(headline, nullptr);
        // The headlines keep their own text, so their best size stands in for the measured width
        // used for the fields.
        EXPECT_GE(headline->GetSize().x, headline->GetBestSize().x);
        EXPECT_TRUE(pageRect.Contains(headline->GetScreenRect()));
        EXPECT_EQ(headline->GetForegroundColour(), wxColour(0, 70, 213));
    }
    EXPECT_EQ(page->GetBackgroundColour(), *wxWHITE);
}

TEST_F(SheetTest, DeviceInfoShowsTheEmulatorsRecord)
{
    tavrin::emu::EmulatorOptions options;
    options.root = DeviceRoot();
    tavrin::emu::CEmulator emulator(options);
    std::string error;
    // The emulator must be running before the tab is selected, because the selection does the one
    // read this test looks at.
    ASSERT_TRUE(emulator.Start(error)) << error;

    SelectTab(m_sheet, 2);
    const DeviceInfoTexts t = m_sheet->GetDeviceInfoPage()->ShownTexts();
    // Two ROM pages per Mbit, so 64 gives 128. A Save RAM page is 16 Kbit, so 256 gives 16.
    EXPECT_EQ(t.romCapacity, "ROM Capacity (MBit): 64 (128 ROM Pages)");
    EXPECT_EQ(t.sramCapacity, "SaveRAM Capacity (KBit): 256 (16 SRAM Pages)");
    EXPECT_EQ(t.usbChip, "AT90USB1287");
    EXPECT_EQ(t.fpgaChip, "Tavrin FPGA");
    EXPECT_EQ(t.memoryChips, "M29DW323DB, M29DW323DB, M29DW323D");
    EXPECT_EQ(t.sramModes, "Support SRAM modes: Low BSRAM, High BSRAM, End modes");
    EXPECT_EQ(t.romModes, "Support ROM modes: Low ROM, High ROM, Paged ROM Space, End modes");
    EXPECT_EQ(t.eraseCounter, "0"); // a counter never stored reads as 0
    EXPECT_EQ(t.usbFirmware, "01.02.0A.a");
    EXPECT_EQ(t.fpgaCore, "01.00.03.V05");
    EXPECT_FALSE(CDeviceLink::IsBusy()) << "the refresh left its link open";

    wxString why;
    EXPECT_TRUE(tavrin::ui::SaveWindowPng(m_sheet, ScreenshotPath("quorvel-device-info.png"), &why))
        << why;
}
