// SPDX-License-Identifier: GPL-3.0-or-later
#include "qiro_dlg.h"

#include "console_text.h"
#include "qiro_icon_svg.h"
#include "ui/accessible.h"
#include "ui/message_box.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/iconbndl.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace tavrin::qiro
{
namespace
{

// Builds the console window and carries data between its controls and CQiroConsole. A button press
// arrives in OnCommand, which picks the console call by control id and adds the pointer text or
// the check box state where the call takes one. The console is given this dialog as its output,
// and ShowAnswer and ShowPointer put texts into the two boxes. Messages, questions and file
// choices pass through PromptsRelay to the object m_prompts holds at that moment. Texts are UTF-8
// views, converted by length, so they need no closing zero.
wxString ToWx(std::string_view text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

// The 32x32 is only the nominal size: the picture is a vector one, so QiroIcons can ask the same
// bundle for other sizes.
wxBitmapBundle QiroBitmaps()
{
    return wxBitmapBundle::FromSVG(kQiroIconSvg, wxSize(32, 32));
}

// The upload and download choosers' filter.
const char* const kRomFilter = "Super Famicom ROMs *.smc|*.smc|All files *.*|*";

// The command buttons in rows of four, in the order of their ids.
constexpr ControlId kButtonGrid[] = {
    IDC_ROM_READY,    IDC_SEC_ERASE,    IDC_SEC_WRITE,  IDC_SEC_READ,
    IDC_SEC_PUT_NAME, IDC_SEC_GET_NAME, IDC_SEC_RWRITE, IDC_SEC_RREAD,
    IDC_FIRMWARE_A,   IDC_BOOTLOAD,     IDC_SEC_DEVID,  IDC_TEST,
    IDC_ERASE,        IDC_DOWNLOAD,     IDC_UPLOAD,     IDC_SET_HI_LO,
};
// Has to match the row length of kButtonGrid, since the grid sizer fills row by row: 16 ids in
// four columns make four rows.
constexpr int kButtonColumns = 4;

} // namespace

wxIconBundle QiroIcons()
{
    wxIconBundle icons;
    const wxBitmapBundle bitmaps = QiroBitmaps();
    // Each size is drawn from the SVG itself, so the small icons are not shrunken copies of a
    // large one.
    for (int size : {16, 24, 32, 48, 64, 128})
    {
        wxIcon icon;
        icon.CopyFromBitmap(bitmaps.GetBitmap(wxSize(size, size)));
        icons.AddIcon(icon);
    }
    return icons;
}

// Looks up m_dialog.m_prompts anew on each call and keeps no pointer to the object behind it, so
// the console can hold on to one relay while the prompts change.
class CQiroDlg::PromptsRelay : public ConsolePrompts
{
public:
    explicit PromptsRelay(CQiroDlg& dialog) : m_dialog(dialog) {}
    void ShowMessage(std::string_view text) override { m_dialog.m_prompts->ShowMessage(text); }
    VerifyChoice AskVerifyFailure(std::string_view text) override
    {
        return m_dialog.m_prompts->AskVerifyFailure(text);
    }
    std::optional<std::filesystem::path> ChooseUploadFile() override
    {
        return m_dialog.m_prompts->ChooseUploadFile();
    }
    std::optional<std::filesystem::path> ChooseDownloadFile() override
    {
        return m_dialog.m_prompts->ChooseDownloadFile();
    }

private:
    CQiroDlg& m_dialog;
};

// The initialisers rely on the order of the members in the class: the console is given *m_relay,
// so the relay must exist before it and, as members go in reverse order, outlive it. The console
// also receives this dialog before the boxes exist, so nothing may call ShowAnswer or ShowPointer
// until CreateControls has run.
CQiroDlg::CQiroDlg(wxWindow* parent, StartMode mode, ConsoleFiles files)
    : wxDialog(parent, wxID_ANY, ToWx(kDialogTitle), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX | wxRESIZE_BORDER),
      m_mode(mode), m_prompts(std::make_unique<WxConsolePrompts>(this)),
      m_relay(std::make_unique<PromptsRelay>(*this)),
      m_console(std::make_unique<CQiroConsole>(*this, *m_relay, std::move(files)))
{
    SetIcons(QiroIcons());
    CreateControls();

    // The box starts with the console's own pointer in eight digits. ChangeValue, unlike SetValue,
    // sends no text event.
    m_pointerBox->ChangeValue(ToWx(FormatPointer(m_console->Pointer())));
    m_modeList->SetSelection(0);
    // The start mode decides once which controls respond. A table row without a window in this
    // dialog is skipped.
    for (const ControlRow& control : kControls)
        if (wxWindow* window = FindWindow(control.id))
            window->Enable(IsControlEnabled(control, m_mode));

    // wx compares a pressed button with these two ids in its own dialog handling, which is where
    // the events skipped by OnCommand end up; Escape then acts as Cancel.
    SetAffirmativeId(IDOK);
    SetEscapeId(IDCANCEL);
    // Button events travel up from the child windows, so one handler on the dialog serves all the
    // buttons.
    Bind(wxEVT_BUTTON, &CQiroDlg::OnCommand, this);
}

// Defined here and not in the header because the unique_ptr to PromptsRelay can only delete a
// complete type, and the class body is in this file.
CQiroDlg::~CQiroDlg() = default;

void CQiroDlg::SetPrompts(std::unique_ptr<ConsolePrompts> prompts)
{
    // The previous prompts are destroyed by this assignment, so it must not run while one of their
    // boxes is open.
    m_prompts = std::move(prompts);
}

void CQiroDlg::AddButton(wxSizer* sizer, ControlId id)
{
    // The id must have a row in the control table, as the result of FindControl is used without a
    // check. The new button belongs to the dialog, which deletes it.
    sizer->Add(new wxButton(this, id, ToWx(FindControl(id)->text)), wxSizerFlags().Expand());
}

// The children are created in the order they appear on screen, because wx moves the keyboard focus
// in creation order. Moving a control means moving its creation too.
void CQiroDlg::CreateControls()
{
    // Dialog units follow the window's font, so the spacing grows with the text.
    const int gap = wxDLG_UNIT(this, wxSize(4, 0)).x;
    auto* top = new wxBoxSizer(wxVERTICAL);

    // Pointer box with the two buttons that read it.
    auto* pointerRow = new wxBoxSizer(wxHORIZONTAL);
    m_pointerBox =
        new wxTextCtrl(this, IDC_POINTER, wxEmptyString, wxDefaultPosition, wxDefaultSize);
    m_pointerBox->SetMaxLength(kPointerBoxMaxChars);
    // The box has no label on screen; the buttons beside it say what it is.
    tavrin::ui::SetAccessibleName(m_pointerBox, ToWx(kPointerBoxName));
    // Room for eight digits in the window's font, whatever the theme's entry padding.
    m_pointerBox->SetInitialSize(
        m_pointerBox->GetSizeFromTextSize(m_pointerBox->GetTextExtent("DDDDDDDDD")));
    pointerRow->Add(m_pointerBox, wxSizerFlags().CenterVertical());
    pointerRow->AddSpacer(gap);
    AddButton(pointerRow, IDC_INC_POINTER);
    pointerRow->AddSpacer(gap);
    AddButton(pointerRow, IDC_SET_POINTER);
    pointerRow->AddStretchSpacer();
    m_modeList = new wxChoice(this, IDC_MODE_LIST);
    for (std::string_view mode : kModeList)
        m_modeList->Append(ToWx(mode));
    pointerRow->Add(m_modeList, wxSizerFlags().CenterVertical());
    top->Add(pointerRow, wxSizerFlags().Expand().Border(wxALL, gap));

    auto* grid = new wxGridSizer(kButtonColumns, gap, gap);
    for (ControlId id : kButtonGrid)
        AddButton(grid, id);
    top->Add(grid, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT, gap));

    m_readSramIntoFile = new wxCheckBox(this, IDC_READ_SRAM_INTO_FILE,
                                        ToWx(FindControl(IDC_READ_SRAM_INTO_FILE)->text));
    top->Add(m_readSramIntoFile, wxSizerFlags().Border(wxALL, gap));

    auto* answerLabel = new wxStaticText(this, wxID_ANY, ToWx(kAnswerLabel));
    top->Add(answerLabel, wxSizerFlags().Border(wxLEFT | wxRIGHT, gap));
    m_answerBox = new wxTextCtrl(this, IDC_ANSWER, wxEmptyString, wxDefaultPosition,
                                 wxDLG_UNIT(this, wxSize(240, 90)),
                                 wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL | wxTE_WORDWRAP);
    tavrin::ui::LabelField(answerLabel, m_answerBox);
    // The only row with a proportion, so the answer box takes all the extra height when the window
    // is enlarged.
    top->Add(m_answerBox, wxSizerFlags(1).Expand().Border(wxALL, gap));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, IDM_ABOUTBOX, ToWx(kAboutMenuText)));
    buttons->AddStretchSpacer();
    AddButton(buttons, IDOK);
    buttons->AddSpacer(gap);
    AddButton(buttons, IDCANCEL);
    top->Add(buttons, wxSizerFlags().Expand().Border(wxALL, gap));

    // Also makes the fitted size the smallest one, so the window cannot be shrunk until controls
    // are cut off.
    SetSizerAndFit(top);
}

void CQiroDlg::OnCommand(wxCommandEvent& event)
{
    // A new button needs a case here as well as its table row and its place in the layout; without
    // one its event falls through to the default.
    switch (event.GetId())
    {
    case IDC_ROM_READY:
        m_console->OnRomReady();
        break;
    case IDC_SEC_ERASE:
        m_console->OnSecErase();
        break;
    case IDC_SEC_WRITE:
        m_console->OnSecWrite();
        break;
    case IDC_SEC_READ:
        m_console->OnSecRead();
        break;
    case IDC_SEC_RREAD:
        // The check box is read at the moment of the press, so a later change does not affect a
        // command already given.
        m_console->OnSecRRead(m_readSramIntoFile->GetValue());
        break;
    case IDC_SEC_DEVID:
        m_console->OnSecDevId();
        break;
    case IDC_BOOTLOAD:
        m_console->OnBootLoad();
        break;
    case IDC_SET_HI_LO:
        m_console->OnSetHiLo();
        break;
    case IDC_INC_POINTER:
        // The text goes along as typed; no parsing or checking happens in the dialog.
        m_console->OnIncPointer(m_pointerBox->GetValue().utf8_string());
        break;
    case IDC_SET_POINTER:
        m_console->OnSetPointer(m_pointerBox->GetValue().utf8_string());
        break;
    case IDC_ERASE:
        m_console->OnErase();
        break;
    case IDC_UPLOAD:
        m_console->OnUpload();
        break;
    case IDC_DOWNLOAD:
        m_console->OnDownload();
        break;
    case IDC_SEC_RWRITE:
        m_console->OnSecRWrite();
        break;
    case IDC_FIRMWARE_A:
        m_console->OnFirmwareA();
        break;
    case IDC_TEST:
        m_console->OnTest();
        break;
    case IDM_ABOUTBOX:
        ShowAbout();
        break;
    default:
        event.Skip(); // OK and Cancel close the dialog
        break;
    }
}

void CQiroDlg::ShowAbout()
{
    // The box can live on the stack because ShowModal returns only after it closes. Its children
    // are made with new, and the box deletes them.
    wxDialog about(this, wxID_ANY, "About QIRO");
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(&about, wxID_ANY, QiroBitmaps()), wxSizerFlags().Border());
    row->Add(new wxStaticText(&about, wxID_ANY, ToWx(kAboutText)),
             wxSizerFlags().CenterVertical().Border());
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(row, wxSizerFlags().Border());
    // The standard wxID_OK id lets wx close the box without a handler.
    top->Add(new wxButton(&about, wxID_OK, "OK"), wxSizerFlags().Right().Border());
    about.SetSizerAndFit(top);
    about.CentreOnParent();
    about.ShowModal();
}

void CQiroDlg::ShowAnswer(std::string_view text)
{
    m_answerBox->ChangeValue(ToWx(text));
}

void CQiroDlg::ShowPointer(std::string_view text)
{
    m_pointerBox->ChangeValue(ToWx(text));
    // A long transfer runs on the window thread: let the new address be drawn.
    m_pointerBox->Update();
}

void WxConsolePrompts::ShowMessage(std::string_view text)
{
    ui::MessageBox(m_parent, ToWx(text), wxOK | wxICON_INFORMATION);
}

VerifyChoice WxConsolePrompts::AskVerifyFailure(std::string_view text)
{
    // A box of our own: a message box would order the three buttons by GTK's rules, and the
    // console has always offered Abort, Retry, Ignore with Abort as default and on Escape.
    wxDialog box(m_parent, wxID_ANY, wxTheApp->GetAppDisplayName());
    auto* message = new wxBoxSizer(wxHORIZONTAL);
    message->Add(
        new wxStaticBitmap(&box, wxID_ANY,
                           wxArtProvider::GetBitmapBundle(wxART_WARNING, wxART_MESSAGE_BOX)),
        wxSizerFlags().Border());
    message->Add(new wxStaticText(&box, wxID_ANY, ToWx(text)),
                 wxSizerFlags().CenterVertical().Border());
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // The order here is the order on screen, and each & marks the letter that works as a keyboard
    // shortcut.
    const std::pair<int, const char*> choices[] = {
        {wxID_ABORT, "&Abort"}, {wxID_RETRY, "&Retry"}, {wxID_IGNORE, "&Ignore"}};
    for (const auto& [id, label] : choices)
        buttons->Add(new wxButton(&box, id, label), wxSizerFlags().Border(wxLEFT));
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(message, wxSizerFlags().Border());
    top->Add(buttons, wxSizerFlags().Right().Border());
    box.SetSizerAndFit(top);
    // The cast holds because the loop above created the window with this id as a wxButton.
    static_cast<wxButton*>(box.FindWindow(wxID_ABORT))->SetDefault();
    box.SetEscapeId(wxID_ABORT);
    // wx by itself ends a dialog only for its accept and cancel ids, so Retry and Ignore need this
    // handler. The id given to EndModal is what ShowModal returns below.
    box.Bind(wxEVT_BUTTON, [&box](wxCommandEvent& event) { box.EndModal(event.GetId()); });
    box.CentreOnParent();
    switch (box.ShowModal())
    {
    case wxID_RETRY:
        return VerifyChoice::Retry;
    case wxID_IGNORE:
        return VerifyChoice::Ignore;
    // Whatever is not a clear Retry or Ignore counts as Abort, so closing the window never lets a
    // failed write go on.
    default:
        return VerifyChoice::Abort;
    }
}

std::optional<std::filesystem::path> WxConsolePrompts::ChooseUploadFile()
{
    wxFileDialog dialog(m_parent, "Upload", wxEmptyString, wxEmptyString, kRomFilter,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // Cancelling gives no path, which the caller must tell apart from a chosen file.
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    return std::filesystem::path(dialog.GetPath().utf8_string());
}

std::optional<std::filesystem::path> WxConsolePrompts::ChooseDownloadFile()
{
    // Proposes a file name and lets the dialog itself ask before an existing file is chosen.
    wxFileDialog dialog(m_parent, "Download", wxEmptyString, "download.smc", kRomFilter,
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    return std::filesystem::path(dialog.GetPath().utf8_string());
}

} // namespace tavrin::qiro
