// SPDX-License-Identifier: GPL-3.0-or-later
#include "constructor_logic.h"

#include "backups/sram_backup.h"
#include "content/content_writer.h"
#include "rom/rom_header.h"
#include "rom/rom_source.h"

namespace quorvel
{

using namespace tavrin::content;

CapacityTexts FormatCapacity(const DeviceCapacity& device, const ContentPlan& plan)
{
    return {
        .romPages = std::to_string(static_cast<std::int64_t>(device.pages)),
        .freePages = std::to_string(plan.FreePages(device)),
        .ramKbit = std::to_string(static_cast<std::int64_t>(device.ramKbit)),
        .freeRamKbit = std::to_string(plan.FreeRamKbit(device)),
    };
}

ConstructorLogic::ConstructorLogic(ConstructorView& view, CapacityQuery query, Allocator allocate)
    : m_view(view), m_query(std::move(query)), m_allocate(std::move(allocate))
{
    if (!m_allocate)
        m_allocate = [](ContentImage& image) { return image.Allocate(); };
}

void ConstructorLogic::SetUp()
{
    m_plan = ContentPlan();
    m_view.ClearGrid();
    m_view.CheckSingleRom(true);
    OnSingleRom();
    OnRefresh();
    if (!m_allocate(m_image))
        m_view.ShowStopMessage(kMsgMemoryAllocation);
}

void ConstructorLogic::ShowCapacity(const DeviceCapacity& device)
{
    m_view.ShowCapacity(FormatCapacity(device, m_plan));
}

void ConstructorLogic::OnRefresh()
{
    const DeviceCapacity device = m_query();
    const bool present = device.pages != 0;
    for (PlanControl control :
         {PlanControl::SingleRom, PlanControl::Add, PlanControl::Clear, PlanControl::Verify,
          PlanControl::Write, PlanControl::Progress, PlanControl::Grid})
        m_view.EnableControl(control, present);
    ShowCapacity(device);
}

void ConstructorLogic::OnSingleRom()
{
    const DeviceCapacity device = m_query();
    m_view.EnableControl(PlanControl::SingleRom, device.pages != 0);
    if (m_plan.SetSingleRom(m_view.IsSingleRomChecked()))
        m_view.ClearGrid();
    m_view.SetAddCaption(m_plan.AddButtonCaption());
    ShowCapacity(device);
}

void ConstructorLogic::OnAdd()
{
    OnSingleRom();
    std::optional<RomChoice> choice = m_view.ChooseRomFile();
    if (!choice)
        return;
    TakeRom(std::move(*choice));
}

void ConstructorLogic::OpenFiles(const std::vector<std::filesystem::path>& files)
{
    if (files.empty())
        return;
    // Several games make a menu plan, as the user makes one by clearing "Single ROM" first.
    if (files.size() > 1 && m_view.IsSingleRomChecked())
        m_view.CheckSingleRom(false);
    for (const std::filesystem::path& file : files)
    {
        OnSingleRom();
        // As the Add dialog examines its selection: a file without an acceptable header gives a
        // choice that is not valid, and Add's question follows. One that cannot be read at all
        // (the dialog would not have offered it) is named and left out, as is an archive that
        // cannot be taken (ARCHIVE:MEMBER names one of several, as on tavrin's command line).
        tavrin::rom::LoadedRom rom = tavrin::rom::LoadRom(file.string());
        if (!rom.Ok())
        {
            m_view.ShowMessage(
                file.string() + "\n" +
                (rom.CantOpen() ? std::string(tavrin::rom::kCantOpenFileMessage) : rom.Error()));
            continue;
        }
        tavrin::rom::RomHeaderFinder finder(tavrin::rom::kQuorvelRules);
        finder.LoadRomFile(rom.Reader());
        TakeRom(MakeRomChoice(finder.Info(), rom));
    }
}

void ConstructorLogic::TakeRom(RomChoice choice)
{
    if (!choice.info.m_bValid && !m_view.AskYesNo(kMsgRomNotValid))
        return;
    if (m_view.IsSingleRomChecked())
        OnClear();

    const DeviceCapacity device = m_query();
    ShowCapacity(device);
    const AddOutcome outcome = m_plan.AddRom(choice, device, m_view);
    switch (outcome)
    {
    case AddOutcome::Added:
    case AddOutcome::AddedWithoutSram:
        m_view.AppendEntry(m_plan.Entries().size() - 1, m_plan.Entries().back());
        ShowCapacity(device);
        break;
    case AddOutcome::NoDevice:
        OnRefresh();
        break;
    case AddOutcome::TooManyGames:
    case AddOutcome::NoFreeSpace:
        break;
    }
}

bool ConstructorLogic::OnPatch(std::size_t index, const std::string& patch)
{
    auto showPlan = [this]
    {
        m_view.ClearGrid();
        for (std::size_t i = 0; i < m_plan.Entries().size(); ++i)
            m_view.AppendEntry(i, m_plan.Entries()[i]);
    };
    if (index >= m_plan.Entries().size())
        return false;
    const std::string location = m_plan.Entries()[index].Text(kPropFileName);
    tavrin::rom::LoadedRom rom = tavrin::rom::LoadRom(location, patch);
    if (!rom.Ok())
    {
        m_view.ShowMessage(rom.CantOpen() ? std::string(tavrin::rom::kCantOpenFileMessage)
                                          : rom.Error());
        showPlan(); // the row shows the entry's patch again
        return false;
    }
    tavrin::rom::RomHeaderFinder finder(tavrin::rom::kQuorvelRules);
    finder.LoadRomFile(rom.Reader());
    RomChoice choice = MakeRomChoice(finder.Info(), rom, patch);
    const DeviceCapacity device = m_query();
    bool changed = false;
    if (choice.info.m_bValid || m_view.AskYesNo(kMsgRomNotValid))
    {
        const AddOutcome outcome = m_plan.ReplaceRom(index, choice, device, m_view);
        changed = outcome == AddOutcome::Added || outcome == AddOutcome::AddedWithoutSram;
        if (outcome == AddOutcome::NoDevice)
            OnRefresh();
    }
    showPlan();
    ShowCapacity(device);
    return changed;
}

void ConstructorLogic::OnClear()
{
    m_plan.Clear();
    m_view.ClearGrid();
}

void ConstructorLogic::EnableControls(bool enable)
{
    if (!enable)
    {
        m_singleRomWasEnabled = m_view.IsControlEnabled(PlanControl::SingleRom);
        m_view.EnableControl(PlanControl::SingleRom, false);
    }
    else if (m_singleRomWasEnabled)
    {
        m_view.EnableControl(PlanControl::SingleRom, true);
    }
    for (PlanControl control : {PlanControl::Refresh, PlanControl::Add, PlanControl::Clear,
                                PlanControl::Verify, PlanControl::Write, PlanControl::Grid})
        m_view.EnableControl(control, enable);
}

bool ConstructorLogic::PrepareWrite(tavrin::runner::ProgressSink& sink, bool verify)
{
    if (!CollectRomItems(m_plan, m_snapshot, sink))
        return false;
    // Set-up could not take the buffer: there is nothing to build into.
    if (!m_image.IsAllocated() && !m_allocate(m_image))
    {
        sink.Message(kMsgMemoryAllocation);
        return false;
    }
    // A link setting out of its range is refused here, before anything is erased.
    std::string error;
    const auto target = tavrin::device::TargetFromSettings(std::nullopt, error);
    if (!target)
    {
        sink.Message("Bad setting " + error);
        return false;
    }
    m_target = *target;
    m_verify = verify;
    return true;
}

int ConstructorLogic::RunWrite(tavrin::runner::ProgressSink& sink,
                               tavrin::runner::RunStateWord& runState)
{
    // A new plan gives the games other Save RAM slots: the old saves are kept in a file first,
    // as tavrin write keeps them, and nothing is erased when that fails.
    if (tavrin::backups::SramBackupEnabled())
    {
        sink.Message(tavrin::backups::kMsgSramBackupRunning);
        const auto backup = tavrin::backups::BackUpWholeSaveRam(kMsgNoDevice);
        // A device held elsewhere is told as the write itself would tell it.
        sink.Message(backup.busy ? std::string(kMsgDeviceBusy)
                                 : tavrin::backups::DescribeSramBackup(backup));
        if (backup.outcome == tavrin::backups::SramBackupResult::Outcome::Failed)
        {
            runState = tavrin::runner::RunState::Idle;
            sink.RunFinished(tavrin::runner::RunResult::Failed);
            return 1;
        }
    }
    WriteOptions options;
    options.verify = m_verify;
    options.target = m_target;
    options.changedOnly = WriteChangedOnlySetting();
    return WriteThreadProc(m_snapshot, m_image, sink, runState, options);
}

} // namespace quorvel
