// SPDX-License-Identifier: GPL-3.0-or-later
#include "constructor.h"

#include "content/content_writer.h"
#include "plan_grid.h"
#include "resource.h"
#include "settings/settings.h"
#include "smc_file_dialog.h"
#include "ui/accessible.h"
#include "ui/headline.h"
#include "ui/message_box.h"
#include "ui/page_run.h"

#include <algorithm>
#include <cstdio>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace quorvel
{

using namespace tavrin::content;

namespace
{

constexpr const char* kBuilderHeadline = "            ROM Content builder";
constexpr const char* kWriteHeadline = "             Write builded content";
constexpr const char* kHintFirst = "You can force change auto selected";
constexpr const char* kHintSecond =
    " presets for All ROMs in content package, just click on ROM, and change rom presets.";
// The grid's place in the template (the invisible list view 1002), dialog units. GTK's rows are
// about twice the template font's height: the grid is made taller, but only so far that the
// whole sheet still fits a 768-pixel screen; an open entry scrolls.
constexpr int kGridWidthDlu = 263;
constexpr int kGridHeightDlu = 92;
constexpr int kGridHeightGtkDlu = 120;
// The hint beside the grid wraps at the template's column width, dialog units.
constexpr int kHintWidthDlu = 80;
// Widest number a capacity field shows: a negative free count of Save RAM kilobits.
constexpr const char* kWidestCapacity = "-65535";
// The longest "Current action" texts have three lines.
constexpr int kCurrentActionLines = 3;
// Widest "Actions time": a three-digit hour.
constexpr const char* kWidestClock = "255:59:59";

wxString FromUtf8(std::string_view text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

// A field as wide as the widest text it shows. GTK themes pad an entry's text by about half a
// line on each side (and tell the padding only once the entry is shown): a line's height on each
// side leaves room for any common theme.
void FitToText(wxTextCtrl* field, const char* widest)
{
    field->SetMinSize(wxSize(field->GetTextExtent(widest).x + 2 * field->GetCharHeight(), -1));
}

wxTextCtrl* NumberField(wxWindow* parent, int id)
{
    auto* field = new wxTextCtrl(parent, id, "0", wxDefaultPosition, wxDefaultSize,
                                 wxTE_READONLY | wxTE_RIGHT);
    FitToText(field, kWidestCapacity);
    return field;
}

// The debug trace of the page: on stderr when the debug setting is on.
void DebugTrace(std::string_view text)
{
    if (tavrin::settings::GetString(tavrin::settings::kDebug) == "1")
        std::fprintf(stderr, "%s", std::string(text).c_str());
}

} // namespace

CConstructor::CConstructor(wxWindow* parent, ConstructorLogic::CapacityQuery query,
                           ConstructorLogic::Allocator allocate)
    : CSheetPage(parent, kCaptionConstructor), m_logic(*this, std::move(query), std::move(allocate))
{
    CreateControls();
    m_run = std::make_unique<tavrin::ui::PageRun>(
        this, m_nRunState,
        tavrin::ui::PageRun::Controls{m_currentAction, m_progress, m_write, m_actionsTime,
                                      [this](bool enable) { EnableControls(enable); },
                                      kCaptionWrite});
    m_logic.SetUp();
}

CConstructor::~CConstructor()
{
    // The run's window-thread calls and its clock end before the controls go.
    m_run.reset();
}

void CConstructor::CreateControls()
{
    const int gap = FromDIP(6);
    auto icon = [this](const wxArtID& id, int side)
    { return wxArtProvider::GetBitmapBundle(id, wxART_OTHER, wxSize(side, side)); };
    auto label = [](wxWindow* parent, const char* text)
    { return new wxStaticText(parent, wxID_ANY, text); };

    // The upper group: capacity, the plan and its buttons.
    auto* builderBox = new wxStaticBoxSizer(wxVERTICAL, this);
    wxWindow* builder = builderBox->GetStaticBox();
    auto* builderHeadline = new tavrin::ui::CHeadline(builder, wxID_ANY, kBuilderHeadline,
                                                      icon(wxART_EXECUTABLE_FILE, 24));
    m_romPages = NumberField(builder, IDC_ROM_PAGES);
    m_freePages = NumberField(builder, IDC_FREE_PAGES);
    m_ramKbit = NumberField(builder, IDC_RAM_KBIT);
    m_freeRam = NumberField(builder, IDC_FREE_RAM);
    auto* capacity = new wxFlexGridSizer(6, gap, gap);
    auto addCapacity = [&](const char* caption, wxTextCtrl* field, const char* unit)
    {
        auto* name = label(builder, caption);
        capacity->Add(name, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
        capacity->Add(field, 0, wxALIGN_CENTER_VERTICAL);
        capacity->Add(label(builder, unit), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap * 2);
        // Both free counts are "Free space": the unit tells them apart.
        tavrin::ui::LabelField(name, field);
        wxString unitName(unit);
        if (unitName.EndsWith("."))
            unitName.RemoveLast();
        tavrin::ui::SetAccessibleName(field,
                                      tavrin::ui::AccessibleName(field) + " (" + unitName + ")");
    };
    addCapacity("Internal ROM Size:", m_romPages, "pages.");
    addCapacity("Free space:", m_freePages, "pages.");
    addCapacity("Internal RAM Size:", m_ramKbit, "KiloBits");
    addCapacity("Free space:", m_freeRam, "KiloBits.");

    m_singleRom = new wxCheckBox(builder, IDC_SINGLE_ROM, "Single ROM");
    m_refresh = new wxButton(builder, IDC_PLAN_REFRESH, "Refresh");
    m_refresh->SetDefault();
    // Refresh beside the capacity it reads, the mode switch below it.
    auto* mode = new wxBoxSizer(wxVERTICAL);
    mode->Add(m_refresh, 0, wxALIGN_RIGHT | wxBOTTOM, gap);
    mode->Add(m_singleRom, 0, wxALIGN_RIGHT);
    auto* capacityRow = new wxBoxSizer(wxHORIZONTAL);
    capacityRow->Add(capacity, 0, wxALIGN_CENTER_VERTICAL);
    capacityRow->AddStretchSpacer();
    capacityRow->Add(mode, 0, wxALIGN_CENTER_VERTICAL);

    m_placeholder = new wxWindow(builder, IDC_GRID_PLACEHOLDER);
    m_placeholder->SetMinSize(
        ConvertDialogToPixels(wxSize(kGridWidthDlu, std::max(kGridHeightDlu, kGridHeightGtkDlu))));
    m_add = new wxButton(builder, IDC_ADD, "Add");
    m_clear = new wxButton(builder, IDC_CLEAR, "Clear");
    // Both captions fit whatever the mode.
    m_add->SetMinSize(wxSize(std::max({m_add->GetBestSize().x, m_clear->GetBestSize().x,
                                       m_add->GetTextExtent(FromUtf8(kCaptionOpen)).x +
                                           m_add->GetBestSize().x - m_add->GetTextExtent("Add").x}),
                             m_add->GetBestSize().y));
    m_clear->SetMinSize(m_add->GetMinSize());
    auto* hintFirst = label(builder, kHintFirst);
    // The first line stays whole; the second wraps at its width.
    const int hintWidth =
        std::max(ConvertDialogToPixels(wxSize(kHintWidthDlu, 0)).x, hintFirst->GetBestSize().x);
    auto* hintSecond = label(builder, kHintSecond);
    hintFirst->Wrap(hintWidth);
    hintSecond->Wrap(hintWidth);
    auto* hintText = new wxBoxSizer(wxVERTICAL);
    hintText->Add(hintFirst);
    hintText->Add(hintSecond);
    auto* hint = new wxBoxSizer(wxHORIZONTAL);
    hint->Add(new wxStaticBitmap(builder, wxID_ANY, icon(wxART_TIP, 24)), 0, wxRIGHT, gap);
    hint->Add(hintText);
    auto* side = new wxBoxSizer(wxVERTICAL);
    side->Add(m_add, 0, wxBOTTOM, gap);
    side->Add(m_clear, 0, wxBOTTOM, gap * 2);
    side->Add(hint);
    auto* planRow = new wxBoxSizer(wxHORIZONTAL);
    planRow->Add(m_placeholder, 1, wxEXPAND | wxRIGHT, gap * 2);
    planRow->Add(side, 0);

    builderBox->Add(builderHeadline, 0, wxALL, gap);
    builderBox->Add(capacityRow, 0, wxEXPAND | wxLEFT | wxRIGHT, gap * 2);
    builderBox->Add(planRow, 1, wxEXPAND | wxALL, gap * 2);

    // The lower group: the write run.
    auto* writeBox = new wxStaticBoxSizer(wxVERTICAL, this);
    wxWindow* writer = writeBox->GetStaticBox();
    auto* writeHeadline =
        new tavrin::ui::CHeadline(writer, wxID_ANY, kWriteHeadline, icon(wxART_FILE_SAVE, 24));
    m_currentAction =
        new wxTextCtrl(writer, IDC_CURRENT_ACTION, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                       wxTE_READONLY | wxTE_MULTILINE | wxTE_NO_VSCROLL);
    m_currentAction->SetMinSize(
        wxSize(-1, m_currentAction->GetCharHeight() * kCurrentActionLines + gap * 2));
    m_verify = new wxCheckBox(writer, IDC_VERIFY, "Verify Data");
    m_progress = new wxGauge(writer, IDC_PROGRESS, 100);
    m_actionsTime = new wxTextCtrl(writer, IDC_ACTIONS_TIME, wxEmptyString, wxDefaultPosition,
                                   wxDefaultSize, wxTE_READONLY);
    FitToText(m_actionsTime, kWidestClock);
    m_write = new wxButton(writer, IDC_WRITE, FromUtf8(kCaptionWrite));
    m_write->SetMinSize(wxSize(
        std::max(m_write->GetBestSize().x,
                 m_write->GetTextExtent(FromUtf8(tavrin::ui::kCaptionStop)).x +
                     m_write->GetBestSize().x - m_write->GetTextExtent(FromUtf8(kCaptionWrite)).x),
        -1));

    auto* runGrid = new wxFlexGridSizer(2, gap, gap * 2);
    runGrid->AddGrowableCol(1);
    auto* actionLabel = label(writer, "Current action:");
    runGrid->Add(actionLabel, 0, wxALIGN_RIGHT | wxALIGN_TOP | wxTOP, gap);
    runGrid->Add(m_currentAction, 1, wxEXPAND);
    runGrid->AddSpacer(0);
    runGrid->Add(m_verify);
    auto* progressLabel = label(writer, "Progress:");
    runGrid->Add(progressLabel, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    runGrid->Add(m_progress, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    auto* timeLabel = label(writer, "Actions time:");
    runGrid->Add(timeLabel, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    tavrin::ui::LabelField(actionLabel, m_currentAction);
    tavrin::ui::LabelField(progressLabel, m_progress);
    tavrin::ui::LabelField(timeLabel, m_actionsTime);
    auto* timeRow = new wxBoxSizer(wxHORIZONTAL);
    timeRow->Add(m_actionsTime, 0, wxALIGN_CENTER_VERTICAL);
    timeRow->AddStretchSpacer();
    timeRow->Add(m_write, 0, wxALIGN_CENTER_VERTICAL);
    runGrid->Add(timeRow, 1, wxEXPAND);
    writeBox->Add(writeHeadline, 0, wxALL, gap);
    writeBox->Add(runGrid, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, gap * 2);

    auto* page = new wxBoxSizer(wxVERTICAL);
    page->Add(builderBox, 1, wxEXPAND | wxALL, gap);
    page->Add(writeBox, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, gap);
    SetSizer(page);

    CreatePropertyGrid();

    m_refresh->Bind(wxEVT_BUTTON, &CConstructor::OnRefresh, this);
    m_singleRom->Bind(wxEVT_CHECKBOX, &CConstructor::OnSingleRom, this);
    m_add->Bind(wxEVT_BUTTON, &CConstructor::OnAdd, this);
    m_clear->Bind(wxEVT_BUTTON, &CConstructor::OnClear, this);
    m_write->Bind(wxEVT_BUTTON, &CConstructor::OnWrite, this);
}

// The grid takes the placeholder's place in the layout; without a grid the placeholder stays
// and the page goes on.
void CConstructor::CreatePropertyGrid()
{
    auto* grid = new CPlanGrid();
    wxWindow* parent = m_placeholder->GetParent();
    // The layout has not run yet: the placeholder's place with its template size.
    const wxRect rect(m_placeholder->GetPosition(), m_placeholder->GetMinSize());
    const bool created = grid->Create(
        parent, IDC_PLAN_GRID, rect,
        [this](std::size_t entry, std::size_t property, const PropertyValue& value)
        { m_logic.Plan().SetValue(entry, property, value); },
        [this](std::size_t entry, const std::string& patch) { m_logic.OnPatch(entry, patch); });
    if (!created)
    {
        delete grid;
        DebugTrace(kMsgGridFailed);
        return;
    }
    grid->SetMinSize(m_placeholder->GetMinSize());
    m_placeholder->GetContainingSizer()->Replace(m_placeholder, grid);
    grid->MoveAfterInTabOrder(m_refresh); // the placeholder's place in the tab order
    m_placeholder->Destroy();
    m_placeholder = nullptr;
    m_PropGrid = grid;
}

void CConstructor::SetCurrentAction(std::string_view text)
{
    if (m_currentAction)
        m_currentAction->ChangeValue(FromUtf8(text));
}

void CConstructor::OnRefresh(wxCommandEvent&)
{
    m_logic.OnRefresh();
}

void CConstructor::OnSingleRom(wxCommandEvent&)
{
    m_logic.OnSingleRom();
}

void CConstructor::OpenFiles(const std::vector<std::filesystem::path>& files)
{
    // The run wrote its plan's snapshot already, but the plan on screen must stay what it wrote.
    if (m_nRunState.load() != tavrin::runner::RunState::Idle)
    {
        ShowMessage(kMsgBusyNoFilesAdded);
        return;
    }
    m_logic.OpenFiles(files);
}

void CConstructor::OnAdd(wxCommandEvent&)
{
    m_logic.OnAdd();
}

void CConstructor::OnClear(wxCommandEvent&)
{
    m_logic.OnClear();
}

void CConstructor::OnWrite(wxCommandEvent&)
{
    m_run->OnStartStop([this](tavrin::runner::ProgressSink& sink, std::stop_token)
                       { m_logic.RunWrite(sink, m_nRunState); },
                       [this] { return m_logic.PrepareWrite(*m_run, m_verify->GetValue()); });
}

wxWindow* CConstructor::Control(PlanControl control) const
{
    switch (control)
    {
    case PlanControl::SingleRom:
        return m_singleRom;
    case PlanControl::Refresh:
        return m_refresh;
    case PlanControl::Add:
        return m_add;
    case PlanControl::Clear:
        return m_clear;
    case PlanControl::Verify:
        return m_verify;
    case PlanControl::Write:
        return m_write;
    case PlanControl::Progress:
        return m_progress;
    case PlanControl::Grid:
        return m_PropGrid;
    }
    return nullptr;
}

void CConstructor::EnableControl(PlanControl control, bool enable)
{
    if (wxWindow* window = Control(control))
        window->Enable(enable);
}

bool CConstructor::IsControlEnabled(PlanControl control) const
{
    const wxWindow* window = Control(control);
    return window && window->IsThisEnabled();
}

bool CConstructor::IsSingleRomChecked() const
{
    return m_singleRom->GetValue();
}

void CConstructor::CheckSingleRom(bool checked)
{
    m_singleRom->SetValue(checked);
}

void CConstructor::SetAddCaption(std::string_view caption)
{
    m_add->SetLabel(FromUtf8(caption));
}

void CConstructor::ShowCapacity(const CapacityTexts& texts)
{
    m_romPages->ChangeValue(texts.romPages);
    m_freePages->ChangeValue(texts.freePages);
    m_ramKbit->ChangeValue(texts.ramKbit);
    m_freeRam->ChangeValue(texts.freeRamKbit);
}

void CConstructor::ClearGrid()
{
    if (m_PropGrid)
        m_PropGrid->ClearEntries();
}

void CConstructor::AppendEntry(std::size_t index, const PlanEntry& entry)
{
    if (m_PropGrid)
        m_PropGrid->AppendEntry(index, entry);
}

std::optional<RomChoice> CConstructor::ChooseRomFile()
{
    // Each Add starts in the folder of the last file taken, as games are mostly added from one.
    CSMCFileDialog dlg(this, m_lastFolder);
    if (dlg.ShowModal() != wxID_OK)
        return std::nullopt;
    m_lastFolder = wxFileName(dlg.GetPathName()).GetPath();
    return dlg.GetChoice();
}

bool CConstructor::AskYesNo(std::string_view question)
{
    return tavrin::ui::AskYesNo(this, FromUtf8(question));
}

void CConstructor::ShowStopMessage(std::string_view text)
{
    tavrin::ui::MessageBox(this, FromUtf8(text), wxOK | wxICON_STOP);
}

void CConstructor::ShowMessage(std::string_view text)
{
    tavrin::ui::MessageBox(this, FromUtf8(text), wxOK);
}

} // namespace quorvel
