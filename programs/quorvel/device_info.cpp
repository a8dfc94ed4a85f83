// SPDX-License-Identifier: GPL-3.0-or-later
#include "device_info.h"

#include "resource.h"
#include "ui/accessible.h"
#include "ui/colours.h"
#include "ui/headline.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace quorvel
{

namespace
{

// Builds the device information page once and afterwards only changes the text of its ten value
// fields. The constructor sizes each field from WidestDeviceInfoTexts, arranges them in two boxes
// and fills them with the initial texts, without asking the device for anything. A later reading
// comes through RefreshDeviceInfo, from the tab being selected or the Refresh button, and
// ShowDeviceInfo takes a record the caller already has. These paths all end in Show, which writes
// the fields, and ShownTexts reads the same fields back.
constexpr const char* kHeadline =
    "On this page you can see full info about installed components in attached Tavrin Device. ";
constexpr const char* kDeviceClassHeadline = "               Device class information";
constexpr const char* kMemoryHeadline = "             Memory inofrmation";

// A value field that is never narrower than the widest text it can show, so a longer value
// never gets clipped by a layout made for a shorter one.
wxStaticText* MakeField(wxWindow* parent, int id, const std::string& widest)
{
    // Without wxST_NO_AUTORESIZE the control would resize itself to each new label, undoing the
    // size reserved below.
    auto* field = new wxStaticText(parent, id, wxString(), wxDefaultPosition, wxDefaultSize,
                                   wxST_NO_AUTORESIZE);
    wxClientDC dc(field);
    // The text is measured in the field's own font, since a device context may start with another
    // one and give the wrong width.
    dc.SetFont(field->GetFont());
    const wxSize extent = dc.GetTextExtent(wxString::FromUTF8(widest));
    // The 4 DIP of slack scale with the display, while the measured extent is already in the
    // window's pixels.
    field->SetMinSize(wxSize(extent.x + parent->FromDIP(4), extent.y));
    return field;
}

// SetLabelText escapes ampersands, so one in a device's text is shown as a character and not taken
// as a mnemonic. TextOf undoes this with GetLabelText, so a text comes back as it was set.
void SetText(wxStaticText* field, const std::string& text)
{
    field->SetLabelText(wxString::FromUTF8(text));
}

std::string TextOf(const wxStaticText* field)
{
    return field->GetLabelText().utf8_string();
}

} // namespace

// The field pointers have no initial values in the class, so each must be assigned here before the
// closing call to Show, which writes through all ten.
CDeviceInfo::CDeviceInfo(wxWindow* parent) : CSheetPage(parent, kCaptionDeviceInfo)
{
    const DeviceInfoTexts widest = WidestDeviceInfoTexts();
    const int gap = FromDIP(6);

    auto* headline = new tavrin::ui::CHeadline(
        this, IDC_HEADLINE, kHeadline,
        wxArtProvider::GetBitmapBundle(wxART_INFORMATION, wxART_OTHER, wxSize(16, 16)));

    // Device class information.
    auto* classBox = new wxStaticBoxSizer(wxVERTICAL, this);
    auto* classHeadline = new tavrin::ui::CHeadline(
        classBox->GetStaticBox(), IDC_DEVICE_CLASS_HEADLINE, kDeviceClassHeadline,
        wxArtProvider::GetBitmapBundle(wxART_EXECUTABLE_FILE, wxART_OTHER, wxSize(24, 24)));
    auto* classGrid = new wxFlexGridSizer(2, gap, gap * 2);
    // Adds one caption and value pair. The flex grid fills its cells from left to right, so the
    // caption has to be added before the field to land in the first of the two columns.
    auto addRow = [&](wxWindow* box, wxFlexGridSizer* grid, const char* label, int id,
                      const std::string& wide)
    {
        auto* caption = new wxStaticText(box, wxID_ANY, label);
        grid->Add(caption, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
        auto* field = MakeField(box, id, wide);
        grid->Add(field, 0, wxALIGN_CENTER_VERTICAL);
        tavrin::ui::LabelField(caption, field);
        return field;
    };
    // Controls inside a static box sizer are made children of the box itself, not of the page, as
    // wxWidgets advises.
    wxWindow* classParent = classBox->GetStaticBox();
    m_usbChip = addRow(classParent, classGrid, "Installed USB Chip:", IDC_USB_CHIP, widest.usbChip);
    m_usbFirmware = addRow(classParent, classGrid, "USB Chip firmware ver.:", IDC_USB_FIRMWARE,
                           widest.usbFirmware);
    m_fpgaChip = addRow(classParent, classGrid, "FPGA Core Chip:", IDC_FPGA_CHIP, widest.fpgaChip);
    m_fpgaCore = addRow(classParent, classGrid, "FPGA Core ver:", IDC_FPGA_CORE, widest.fpgaCore);
    classBox->Add(classHeadline, 0, wxALL, gap);
    classBox->Add(classGrid, 0, wxLEFT | wxRIGHT | wxBOTTOM, gap * 2);

    // Memory information.
    auto* memoryBox = new wxStaticBoxSizer(wxVERTICAL, this);
    wxWindow* memoryParent = memoryBox->GetStaticBox();
    auto* memoryHeadline = new tavrin::ui::CHeadline(
        memoryParent, IDC_MEMORY_HEADLINE, kMemoryHeadline,
        wxArtProvider::GetBitmapBundle(wxART_HARDDISK, wxART_OTHER, wxSize(24, 24)));
    // One grid, so the two labelled values line up; the fields that carry their own label span
    // both columns.
    auto* memoryLines = new wxGridBagSizer(gap, gap * 2);
    // Next free grid row, shared by both helpers through their reference captures; each call uses
    // up exactly one row.
    int row = 0;
    auto addLine = [&](int id, const std::string& wide)
    {
        auto* field = MakeField(memoryParent, id, wide);
        memoryLines->Add(field, wxGBPosition(row++, 0), wxGBSpan(1, 2), wxALIGN_CENTER_VERTICAL);
        return field;
    };
    // The caption takes the current row and only the field moves the counter on, so both share a
    // row. The erase counter, added third, has its caption at (2, 0) and its field at (2, 1), and
    // the next line starts at row 3.
    auto addLabelled = [&](const char* label, int id, const std::string& wide)
    {
        auto* caption = new wxStaticText(memoryParent, wxID_ANY, label);
        memoryLines->Add(caption, wxGBPosition(row, 0), wxDefaultSpan,
                         wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
        auto* field = MakeField(memoryParent, id, wide);
        memoryLines->Add(field, wxGBPosition(row++, 1), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
        tavrin::ui::LabelField(caption, field);
        return field;
    };
    // The order of these calls is the order of the lines on the page, as row numbers come from the
    // counter.
    m_romCapacity = addLine(IDC_ROM_CAPACITY, widest.romCapacity);
    m_sramCapacity = addLine(IDC_SRAM_CAPACITY, widest.sramCapacity);
    m_eraseCounter = addLabelled("ROM Erases counter:", IDC_ERASE_COUNTER, widest.eraseCounter);
    m_sramModes = addLine(IDC_SRAM_MODES, widest.sramModes);
    m_romModes = addLine(IDC_ROM_MODES, widest.romModes);
    m_memoryChips = addLabelled("Installed Memory chips:", IDC_MEMORY_CHIPS, widest.memoryChips);
    memoryBox->Add(memoryHeadline, 0, wxALL, gap);
    memoryBox->Add(memoryLines, 0, wxLEFT | wxRIGHT | wxBOTTOM, gap * 2);

    auto* refresh = new wxButton(this, IDC_REFRESH, "Refresh");
    refresh->Bind(wxEVT_BUTTON, &CDeviceInfo::OnRefresh, this);

    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(headline, 0, wxEXPAND | wxALL, gap * 2);
    page->Add(classBox, 0, wxEXPAND | wxLEFT | wxRIGHT, gap * 2);
    page->Add(memoryBox, 0, wxEXPAND | wxALL, gap * 2);
    // The spacer takes all spare height, because the other items have proportion 0; this keeps
    // Refresh at the bottom when the page grows.
    page->AddStretchSpacer();
    page->Add(refresh, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, gap * 2);
    SetSizer(page);

    // The page and its controls are white, with dark text on it whatever the theme.
    tavrin::ui::UseWhitePage(this);
    Show(InitialDeviceInfoTexts());
}

// Runs on the calling thread, so the page waits until the device has answered or failed.
void CDeviceInfo::RefreshDeviceInfo()
{
    Show(ReadDeviceInfoTexts());
}

void CDeviceInfo::ShowDeviceInfo(const tavrin::device::DeviceInfoRecord* record, const char* text)
{
    Show(FormatDeviceInfo(record, text));
}

// Only labels change and no new layout is made; the widths reserved in the constructor have to
// hold the values. This overload hides wxWindow::Show(bool) inside the class, so showing or hiding
// the window from here needs a qualified call.
void CDeviceInfo::Show(const DeviceInfoTexts& t)
{
    SetText(m_romCapacity, t.romCapacity);
    SetText(m_sramCapacity, t.sramCapacity);
    SetText(m_eraseCounter, t.eraseCounter);
    SetText(m_sramModes, t.sramModes);
    SetText(m_romModes, t.romModes);
    SetText(m_memoryChips, t.memoryChips);
    SetText(m_usbChip, t.usbChip);
    SetText(m_usbFirmware, t.usbFirmware);
    SetText(m_fpgaChip, t.fpgaChip);
    SetText(m_fpgaCore, t.fpgaCore);
}

// Reads the controls themselves, as the page keeps no copy of the last texts. The designated
// initializers must stay in the order in which DeviceInfoTexts declares its members.
DeviceInfoTexts CDeviceInfo::ShownTexts() const
{
    return {
        .romCapacity = TextOf(m_romCapacity),
        .sramCapacity = TextOf(m_sramCapacity),
        .eraseCounter = TextOf(m_eraseCounter),
        .sramModes = TextOf(m_sramModes),
        .romModes = TextOf(m_romModes),
        .memoryChips = TextOf(m_memoryChips),
        .usbChip = TextOf(m_usbChip),
        .usbFirmware = TextOf(m_usbFirmware),
        .fpgaChip = TextOf(m_fpgaChip),
        .fpgaCore = TextOf(m_fpgaCore),
    };
}

void CDeviceInfo::OnRefresh(wxCommandEvent&)
{
    RefreshDeviceInfo();
}

} // namespace quorvel
