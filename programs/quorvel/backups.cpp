// SPDX-License-Identifier: GPL-3.0-or-later
#include "backups.h"

#include "backups/device_games.h"
#include "backups/sram_selection.h"
#include "backups/sram_transfer.h"
#include "content/content_plan.h"
#include "resource.h"
#include "ui/accessible.h"
#include "ui/colours.h"
#include "ui/headline.h"
#include "ui/message_box.h"

#include <filesystem>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace quorvel
{

namespace
{

namespace backups = tavrin::backups;
using namespace backups_ids;

// Builds the Save RAM page, keeps it in step with the device and starts the transfers.
// UpdateDirection has m_task read the device; the function that work returns fills the games list,
// the size and the labels through ShowDeviceContent. Changes of game or of the all-memory box go
// through UpdateGameSelection into m_state, which holds the data size and says whether Process may
// be pressed. OnBrowse adds the file, and OnProcess copies the choices into m_request and hands
// the transfer to m_run. The controls must exist before m_run is made, and m_run must go before
// they do.
constexpr const char* kHeadline =
    "          On this page you can READ from or WRITE into device Save RAM content.\n"
    "          Choose the direction, a game (or all memory) and the file, then press Process.";

// The widest texts the one-line fields show, so that none of them is ever clipped.
constexpr const char* kWidestAction =
    "Verify error: Packet: 0x00000F, Addr:0x07FF. Result [FF]!=[FF]";
constexpr const char* kWidestTime = "000:00:00";
constexpr const char* kWidestSize = "32768";

wxString FromUtf8(const std::string& text)
{
    return wxString::FromUTF8(text);
}

// A read-only one-line field at least as wide as `widest`.
wxTextCtrl* MakeField(wxWindow* parent, int id, const char* widest)
{
    auto* field =
        new wxTextCtrl(parent, id, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    wxClientDC dc(field);
    // The text has to be measured in the field's own font, or the width would not fit what the
    // field later shows.
    dc.SetFont(field->GetFont());
    const int width = dc.GetTextExtent(widest).x;
    // The entry's own frame and padding come on top of the text.
    const int frame = field->GetSizeFromTextSize(0).x;
    // Text, frame and 8 spare pixels, scaled to the display, make up the width; -1 leaves the
    // height to the control.
    field->SetMinSize(wxSize(width + frame + parent->FromDIP(8), -1));
    return field;
}

// The wx wildcard: the filter without the list's closing "||".
wxString Wildcard(const std::string& filter)
{
    std::string wildcard = filter;
    // wx expects pairs of description and pattern, so "Saves|*.srm||" has to become "Saves|*.srm";
    // a bar left at the end would start another, empty entry.
    while (wildcard.ends_with('|'))
        wildcard.pop_back();
    return FromUtf8(wildcard);
}

// The chooser used when no other has been set. It returns no value when the user cancels or
// declines to replace a file, so callers treat both alike.
std::optional<std::string> RunFileDialog(wxWindow* parent, const BrowseRequest& request)
{
    // With the name "Game" and the extension "srm", saving proposes "Game.srm" while opening
    // proposes "Game".
    const std::string proposed =
        request.open ? request.name : request.name + "." + request.extension;
    const long style =
        request.open ? (wxFD_OPEN | wxFD_FILE_MUST_EXIST) : (wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    wxFileDialog dialog(parent, wxFileSelectorPromptStr, wxString(), FromUtf8(proposed),
                        Wildcard(request.filter), style);
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    std::filesystem::path path(dialog.GetPath().fn_str().data());
    // A name typed without an extension gets the default one; the dialog asked about the name
    // as typed, so a file of the completed name is asked about here.
    if (!request.open && !path.has_extension())
    {
        // The += joins the text to the file name, where /= would add a folder level: "slot"
        // becomes "slot.srm". A name such as "slot.v1" already counts as having an extension and
        // is left alone.
        path += "." + request.extension;
        // The question comes up only if the completed name exists, because && stops at the first
        // false part.
        if (std::filesystem::exists(path) &&
            !tavrin::ui::AskYesNo(parent, FromUtf8(path.filename().string() +
                                                   " already exists.\nDo you want to replace it?")))
            return std::nullopt;
    }
    return path.string();
}

// One chooser shared by all pages, created on first use. While it is empty, OnBrowse falls back to
// RunFileDialog.
CBackups::FileChooser& Chooser()
{
    static CBackups::FileChooser chooser;
    return chooser;
}

} // namespace

// Hands back the chooser that was set before, so a caller can put it back afterwards; setting an
// empty one brings back the real dialog.
CBackups::FileChooser CBackups::SetFileChooser(FileChooser chooser)
{
    FileChooser previous = std::move(Chooser());
    Chooser() = std::move(chooser);
    return previous;
}

CBackups::CBackups(wxWindow* parent) : CSheetPage(parent, kCaptionBackups)
{
    const int gap = FromDIP(6);

    auto* headline = new tavrin::ui::CHeadline(
        this, IDC_HEADLINE, kHeadline,
        wxArtProvider::GetBitmapBundle(wxART_INFORMATION, wxART_OTHER, wxSize(16, 16)));

    // Device content: the games, or all of the Save RAM, and the size that gives.
    auto* contentBox = new wxStaticBoxSizer(wxVERTICAL, this, "Device content:");
    // Controls inside a box are made children of the box itself, not of the page, as wx wants for
    // static boxes.
    wxWindow* contentParent = contentBox->GetStaticBox();
    auto* gamesLabel = new wxStaticText(contentParent, IDC_GAMES_LABEL,
                                        "Games list (only games with SRAM enumerated):");
    m_games = new wxChoice(contentParent, IDC_GAMES);
    m_allMemory = new wxCheckBox(contentParent, IDC_ALL_MEMORY, "All memory content");
    m_dataSize = MakeField(contentParent, IDC_DATA_SIZE, kWidestSize);
    tavrin::ui::LabelField(gamesLabel, m_games);
    auto* sizeLabel = new wxStaticText(contentParent, wxID_ANY, "Data size (KBytes):");
    tavrin::ui::LabelField(sizeLabel, m_dataSize);
    auto* sizeRow = new wxBoxSizer(wxHORIZONTAL);
    sizeRow->Add(sizeLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    sizeRow->Add(m_dataSize, 0, wxALIGN_CENTER_VERTICAL);
    contentBox->Add(gamesLabel, 0, wxLEFT | wxRIGHT | wxTOP, gap);
    // UpdateGameSelection hides the list when all memory is chosen; keeping its space stops the
    // controls below from jumping.
    contentBox->Add(m_games, 0, wxEXPAND | wxALL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, gap);
    contentBox->Add(m_allMemory, 0, wxLEFT | wxRIGHT | wxBOTTOM, gap);
    contentBox->Add(sizeRow, 0, wxALL, gap);

    // Process: the direction, the verify choice and the start/stop button.
    auto* processBox = new wxStaticBoxSizer(wxVERTICAL, this, "Process:");
    wxWindow* processParent = processBox->GetStaticBox();
    // wxRB_GROUP opens a new group and the write button, created next without it, joins that
    // group, so choosing one clears the other.
    m_readSram = new wxRadioButton(processParent, IDC_READ_SRAM, "Read SRAM", wxDefaultPosition,
                                   wxDefaultSize, wxRB_GROUP);
    m_writeSram = new wxRadioButton(processParent, IDC_WRITE_SRAM, "Write SRAM");
    m_verify = new wxCheckBox(processParent, IDC_VERIFY, "Verify Data");
    m_process = new wxButton(processParent, IDC_PROCESS, kCaptionProcess);
    m_process->SetMinSize(wxSize(
        std::max(m_process->GetBestSize().x,
                 m_process->GetSizeFromTextSize(m_process->GetTextExtent(kCaptionProcess)).x),
        -1));
    processBox->Add(m_readSram, 0, wxLEFT | wxRIGHT | wxTOP, gap);
    processBox->Add(m_writeSram, 0, wxLEFT | wxRIGHT | wxTOP, gap);
    // The verify box is hidden while reading, and its space is kept for the same reason as that of
    // the games list.
    processBox->Add(m_verify, 0, wxALL | wxRESERVE_SPACE_EVEN_IF_HIDDEN, gap);
    // Takes up the spare height, which pushes the Process button to the bottom of the box.
    processBox->AddStretchSpacer();
    processBox->Add(m_process, 0, wxEXPAND | wxALL, gap);

    // File setup.
    auto* fileBox = new wxStaticBoxSizer(wxVERTICAL, this, "File setup:");
    wxWindow* fileParent = fileBox->GetStaticBox();
    // As wide as the longer of its two texts.
    m_directionLabel = new wxStaticText(fileParent, IDC_DIRECTION_LABEL, kLabelSelectForRead);
    m_directionLabel->SetMinSize(m_directionLabel->GetTextExtent(kLabelSelectForWrite));
    m_targetFile = new wxTextCtrl(fileParent, IDC_TARGET_FILE, wxString(), wxDefaultPosition,
                                  wxDefaultSize, wxTE_READONLY);
    m_browse = new wxButton(fileParent, IDC_BROWSE, "Browse");
    auto* targetLabel = new wxStaticText(fileParent, wxID_ANY, "Target file:");
    tavrin::ui::LabelField(targetLabel, m_targetFile);
    auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
    fileRow->Add(targetLabel, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    fileRow->Add(m_targetFile, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    fileRow->Add(m_browse, 0, wxALIGN_CENTER_VERTICAL);
    fileBox->Add(m_directionLabel, 0, wxLEFT | wxRIGHT | wxTOP, gap);
    fileBox->Add(fileRow, 0, wxEXPAND | wxALL, gap);

    // Progress info.
    auto* progressBox = new wxStaticBoxSizer(wxVERTICAL, this, "Progress info");
    wxWindow* progressParent = progressBox->GetStaticBox();
    m_currentAction = MakeField(progressParent, IDC_CURRENT_ACTION, kWidestAction);
    m_progress = new wxGauge(progressParent, IDC_PROGRESS, 1);
    m_actionsTime = MakeField(progressParent, IDC_ACTIONS_TIME, kWidestTime);
    // One column of labels, right-aligned on the fields' edge.
    auto* progressGrid = new wxFlexGridSizer(2, gap, gap);
    // Only the fields' column grows with the page; the labels keep their width.
    progressGrid->AddGrowableCol(1);
    // Adds a label and its field as two neighbouring cells, which fills one row of the two-column
    // grid.
    auto addLabelled = [&](const char* text, wxWindow* field, int fieldFlags)
    {
        auto* label = new wxStaticText(progressParent, wxID_ANY, text);
        tavrin::ui::LabelField(label, field);
        progressGrid->Add(label, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
        progressGrid->Add(field, 0, fieldFlags);
    };
    addLabelled("Current action:", m_currentAction, wxEXPAND);
    // Fills the label cell of the gauge's row. Without it the gauge would land in the label column
    // and shift everything after it by one cell.
    progressGrid->AddSpacer(0);
    progressGrid->Add(m_progress, 0, wxEXPAND);
    addLabelled("Actions time:", m_actionsTime, wxALIGN_CENTER_VERTICAL);
    progressBox->Add(progressGrid, 0, wxEXPAND | wxALL, gap);

    auto* refresh = new wxButton(this, IDC_REFRESH, "Refresh");
    // Makes Enter press Refresh.
    refresh->SetDefault();

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(contentBox, 1, wxEXPAND | wxRIGHT, gap * 2);
    top->Add(processBox, 0, wxEXPAND);
    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(headline, 0, wxEXPAND | wxALL, gap * 2);
    page->Add(top, 0, wxEXPAND | wxLEFT | wxRIGHT, gap * 2);
    page->Add(fileBox, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap * 2);
    page->Add(progressBox, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap * 2);
    page->AddStretchSpacer();
    page->Add(refresh, 0, wxALIGN_RIGHT | wxALL, gap * 2);
    SetSizer(page);
    // The page and its controls are white, with dark text on it whatever the theme.
    tavrin::ui::UseWhitePage(this);

    // Made only now because it takes pointers to controls created above. It is given m_nRunState,
    // the same variable that OnProcess passes to the transfer.
    m_run.emplace(
        this, m_nRunState,
        tavrin::ui::PageRun::Controls{m_currentAction, m_progress, m_process, m_actionsTime,
                                      [this](bool on) { EnableControls(on); }, kCaptionProcess,
                                      // Refresh enables them once it finds the device.
                                      /*enableAfterNoDevice=*/false});

    m_readSram->Bind(wxEVT_RADIOBUTTON, &CBackups::OnReadSram, this);
    m_writeSram->Bind(wxEVT_RADIOBUTTON, &CBackups::OnWriteSram, this);
    m_games->Bind(wxEVT_CHOICE, &CBackups::OnSelchangeGames, this);
    m_allMemory->Bind(wxEVT_CHECKBOX, &CBackups::OnAllMemory, this);
    m_browse->Bind(wxEVT_BUTTON, &CBackups::OnBrowse, this);
    m_process->Bind(wxEVT_BUTTON, &CBackups::OnProcess, this);
    refresh->Bind(wxEVT_BUTTON, &CBackups::OnRefresh, this);

    // As the dialog starts: Read SRAM checked, the clock at zero (PageRun). The device is read
    // once the page is first shown, as a dialog's set-up runs then; until then nothing is
    // offered.
    m_readSram->SetValue(true);
    // Setting the radio button from code sends no event, so OnReadSram does not run and the verify
    // box has to be hidden here to match reading.
    m_verify->Hide();
    EnableControls(false);
}

CBackups::~CBackups()
{
    // A transfer still going gives up its window-thread calls before the controls go.
    m_run.reset();
}

void CBackups::SetCurrentAction(const wxString& text)
{
    m_currentAction->ChangeValue(text);
}

void CBackups::OnSetActive()
{
    if (!m_initialised)
    {
        m_initialised = true;
        UpdateDirection();
    }
    // Runs on later visits too, so the page shows the device as it is now and not as it was when
    // the page was left.
    UpdateDirection();
}

void CBackups::UpdateDirection()
{
    // Verifying belongs to writing only, so the box shows just for that direction.
    m_verify->Show(!m_readSram->GetValue());
    Layout();
    RefreshDeviceContent();
}

void CBackups::RefreshDeviceContent()
{
    // The check box is read before the task starts and its value copied, so the work function
    // touches no control.
    const bool all = m_allMemory->GetValue();
    m_task.Run(
        [this, all]() -> tavrin::ui::PageTask::Apply
        {
            DeviceContent content = ReadDeviceContent(all);
            // The content is moved into the returned function because the local variable ends with
            // the work function, before the result is shown.
            return [this, content = std::move(content)] { ShowDeviceContent(content); };
        });
}

// The games come first, because m_state needs to know whether a list was obtained before it can
// set the direction, and the label text is taken from m_state after that. Returns false if the
// device did not open or gave no list.
bool CBackups::ShowDeviceContent(const DeviceContent& content)
{
    const bool refreshed = ShowGames(content);
    m_state.UpdateDirection(m_readSram->GetValue(), refreshed);
    m_directionLabel->SetLabel(m_state.DirectionLabel());
    Layout();
    return refreshed;
}

bool CBackups::ShowGames(const DeviceContent& content)
{
    // Without an open device the action line says that it is busy or is cleared, and the controls
    // are disabled.
    if (!content.opened)
    {
        SetCurrentAction(content.busy ? kTextDeviceBusy : "");
        EnableControls(false);
        return false;
    }
    const backups::DeviceGames& found = content.found;
    // The list is replaced before the checks below, so a device without games does not leave the
    // previous one's titles on screen.
    FillGames(found.games);
    // An erased device or an unfinished write offers no game: say which it is.
    if (found.kind == backups::ContentKind::Erased ||
        found.kind == backups::ContentKind::Incomplete)
        SetCurrentAction(
            FromUtf8(std::string("Device content: ") + backups::ContentKindText(found.kind)));
    // The device answered but offers no list to choose from, so the page stays disabled with any
    // message set above still showing.
    if (!found.listed)
    {
        EnableControls(false);
        return false;
    }
    // Chooses the first game so that the size below has something to go by. With an empty list
    // there is no selection, and SelectedItemValue returns nothing.
    if (!m_itemValues.empty())
        m_games->SetSelection(0);
    // Comes before EnableControls, which asks m_state whether the Process button may be used.
    UpdateGameSelection(content.capacityKbit);
    EnableControls(true);
    return true;
}

// Keeps the list and m_itemValues in step: the title at position 2 has its value at index 2. Both
// must be changed together, and the list must not sort itself.
void CBackups::FillGames(const std::vector<backups::GameEntry>& games)
{
    m_games->Clear();
    m_itemValues.clear();
    for (const auto& game : games)
    {
        m_games->Append(FromUtf8(game.title));
        m_itemValues.push_back(game.itemValue);
    }
}

std::optional<std::uint32_t> CBackups::SelectedItemValue() const
{
    const int selection = m_games->GetSelection();
    // The selection is -1 when nothing is chosen, so it is tested before the cast to an unsigned
    // index; a position beyond the stored values gives nothing either.
    if (selection == wxNOT_FOUND || static_cast<std::size_t>(selection) >= m_itemValues.size())
        return std::nullopt;
    return m_itemValues[static_cast<std::size_t>(selection)];
}

// Passes the current choices to m_state and then copies the outcome to the controls: the list is
// hidden for all memory, and the size field shows the KBytes worked out by m_state. The capacity
// is in Kbit, so it is not the number shown in the field.
void CBackups::UpdateGameSelection(std::uint32_t capacityKbit)
{
    const bool all = m_allMemory->GetValue();
    const backups::SramRange range =
        m_state.UpdateGameSelection(all, capacityKbit, SelectedItemValue());
    m_games->Show(!all);
    m_dataSize->Enable(range.sizeFieldEnabled);
    m_dataSize->ChangeValue(wxString::Format("%d", static_cast<int>(m_state.m_nDataKB)));
    // The choice has changed what m_state knows, so the button is checked again.
    UpdateProcessButton();
}

void CBackups::UpdateChoice()
{
    if (!m_allMemory->GetValue())
    {
        // For a single game the device is not asked for its capacity, and 0 is passed in its
        // place.
        UpdateGameSelection(0);
        return;
    }
    // A link of its own: 0 without a device or while it is busy.
    m_task.Run(
        [this]() -> tavrin::ui::PageTask::Apply
        {
            const std::uint32_t capacity = tavrin::content::QueryRamKbit();
            // Only the capacity is carried over. UpdateGameSelection reads the check box again, so
            // a click made in the meantime is respected.
            return [this, capacity] { UpdateGameSelection(capacity); };
        });
}

// Also called by m_run through the function given to it in the constructor. The two direction
// buttons and Refresh are not in the list, so this leaves them as they are.
void CBackups::EnableControls(bool enable)
{
    for (wxWindow* control : std::initializer_list<wxWindow*>{m_games, m_allMemory, m_dataSize,
                                                              m_targetFile, m_browse, m_verify})
        control->Enable(enable);
    // Process is kept out of the loop because enabling the page is not enough for it: m_state has
    // to agree as well.
    if (enable)
        UpdateProcessButton();
    else
        m_process->Disable();
}

void CBackups::UpdateProcessButton()
{
    m_process->Enable(m_state.ProcessEnabled());
}

void CBackups::OnReadSram(wxCommandEvent&)
{
    // Both buttons are set before UpdateDirection, which takes the direction from m_readSram
    // alone.
    m_readSram->SetValue(true);
    m_writeSram->SetValue(false);
    UpdateDirection();
}

void CBackups::OnWriteSram(wxCommandEvent&)
{
    m_writeSram->SetValue(true);
    m_readSram->SetValue(false);
    UpdateDirection();
}

void CBackups::OnSelchangeGames(wxCommandEvent&)
{
    UpdateChoice();
}

void CBackups::OnAllMemory(wxCommandEvent&)
{
    UpdateChoice();
}

void CBackups::OnRefresh(wxCommandEvent&)
{
    // Refresh takes the same path as a change of direction, so the device is read again and the
    // whole page is brought up to date.
    UpdateDirection();
}

void CBackups::OnBrowse(wxCommandEvent&)
{
    const std::string title = m_games->GetStringSelection().utf8_string();
    // Comes before the request is built, since the request takes m_bOpenFileDialog from m_state.
    m_state.OnBrowseStart(m_games->GetCount() > 0 && m_games->GetSelection() != wxNOT_FOUND);
    const BrowseRequest request{m_state.m_bOpenFileDialog,
                                backups::ProposedFileName(title, m_allMemory->GetValue()),
                                kBrowseDefaultExtension, kBrowseFilter};
    const std::optional<std::string> path =
        Chooser() ? Chooser()(this, request) : RunFileDialog(this, request);
    // Cancelling leaves the target file field as it was.
    if (!path)
        return;
    // m_state judges the file by its path and its size on disk, and returns a text only when it
    // refuses the file.
    const auto refusal = m_state.OnFileChosen(*path, backups::ProbeFileSize(*path));
    if (refusal)
    {
        tavrin::ui::MessageBox(this, FromUtf8(*refusal), wxOK | wxICON_EXCLAMATION);
        // The field is emptied so that it does not go on showing a file that was turned down.
        m_targetFile->ChangeValue(wxString());
    }
    else
    {
        m_targetFile->ChangeValue(FromUtf8(m_state.FileLabel()));
    }
    // Needed after a refusal as well as after an accepted file, as either can change whether
    // Process is allowed.
    UpdateProcessButton();
}

void CBackups::OnProcess(wxCommandEvent&)
{
    // Takes two functions: the first does the transfer, and the second prepares it by filling
    // m_request from the controls, which the first must not read.
    m_run->OnStartStop(
        [this](tavrin::runner::ProgressSink& sink, std::stop_token)
        {
            // The transfer works on its own copy, apart from the page's m_request.
            const backups::TransferRequest request = m_request;
            backups::TransferThreadProc(request, sink, m_nRunState);
        },
        [this]
        {
            // The direction and the verify choice are read once, as the run starts.
            m_request = m_state.Request(m_writeSram->GetValue(), m_verify->GetValue());
            return true;
        });
}

} // namespace quorvel
