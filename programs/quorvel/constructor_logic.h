// SPDX-License-Identifier: GPL-3.0-or-later
// The Constructor page's decisions without a window: what its handlers do with the content plan,
// which controls are enabled when, and what the capacity fields show. The wx page
// (constructor.h) implements ConstructorView with its controls and forwards its events here.
#pragma once

#include "content/content_image.h"
#include "content/content_plan.h"
#include "device/device_ref.h"
#include "runner/progress_sink.h"
#include "runner/run_state.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel
{

// Controls of the Constructor page (template 102).
enum ConstructorId : int
{
    IDC_PLAN_GRID = 1,           // the property grid, created over the placeholder
    IDC_GRID_PLACEHOLDER = 1002, // invisible list view giving the grid its rectangle
    IDC_ADD = 1004,
    IDC_CLEAR = 1006,
    IDC_PROGRESS = 1011,
    IDC_CURRENT_ACTION = 1013,
    IDC_FREE_PAGES = 1017,
    IDC_WRITE = 1021,
    IDC_ACTIONS_TIME = 1023,
    IDC_FREE_RAM = 1027,
    IDC_PLAN_REFRESH = 1032,
    IDC_ROM_PAGES = 1043,
    IDC_RAM_KBIT = 1045,
    IDC_SINGLE_ROM = 1048,
    IDC_VERIFY = 1053,
};

inline constexpr std::string_view kMsgGridFailed = "Failed to create Properies Grid \n";
// Files handed over from the command line while a write runs.
inline constexpr std::string_view kMsgBusyNoFilesAdded =
    "Content is being written to the device: the files were not added.";

// The controls the page's decisions switch on and off.
enum class PlanControl
{
    SingleRom,
    Refresh,
    Add,
    Clear,
    Verify,
    Write,
    Progress,
    Grid,
};

// "Internal ROM Size", "Free space" (pages), "Internal RAM Size", "Free space" (kilobits).
struct CapacityTexts
{
    std::string romPages;
    std::string freePages;
    std::string ramKbit;
    std::string freeRamKbit;
    bool operator==(const CapacityTexts&) const = default;
};

// Signed decimal numbers: a free count below zero shows its minus sign.
CapacityTexts FormatCapacity(const tavrin::content::DeviceCapacity& device,
                             const tavrin::content::ContentPlan& plan);

class ConstructorView : public tavrin::content::MessagePresenter
{
public:
    virtual void EnableControl(PlanControl control, bool enable) = 0;
    virtual bool IsControlEnabled(PlanControl control) const = 0;
    virtual bool IsSingleRomChecked() const = 0;
    virtual void CheckSingleRom(bool checked) = 0;
    virtual void SetAddCaption(std::string_view caption) = 0;
    virtual void ShowCapacity(const CapacityTexts& texts) = 0;
    // The grid: remove every entry, or append the plan's entry at `index`.
    virtual void ClearGrid() = 0;
    virtual void AppendEntry(std::size_t index, const tavrin::content::PlanEntry& entry) = 0;
    // The file dialog; nothing when the user cancels.
    virtual std::optional<tavrin::content::RomChoice> ChooseRomFile() = 0;
    virtual bool AskYesNo(std::string_view question) = 0;
    // "Memory allocation error!" at set-up: a message box with the stop icon.
    virtual void ShowStopMessage(std::string_view text) = 0;
};

class ConstructorLogic
{
public:
    using CapacityQuery = std::function<tavrin::content::DeviceCapacity()>;
    using Allocator = std::function<bool(tavrin::content::ContentImage&)>;

    explicit ConstructorLogic(ConstructorView& view,
                              CapacityQuery query = tavrin::content::QueryDeviceCapacity,
                              Allocator allocate = nullptr);

    // The page's set-up after its grid exists: Single ROM mode with an empty plan, the device's
    // capacity, the content buffer.
    void SetUp();

    void OnRefresh();
    void OnSingleRom();
    void OnAdd();
    // ROM files named on the command line, each taken as Add takes a file chosen in its dialog
    // (examined, then the same questions and checks): one file is opened in Single ROM mode,
    // several go into a menu plan, in their order.
    void OpenFiles(const std::vector<std::filesystem::path>& files);
    void OnClear();
    // The entry's "Patch" row: the patch file chosen (empty: none). The entry's ROM is examined
    // again with it, as Add examines a file, and the grid shows the plan anew. A patch that does
    // not apply is told and leaves the entry as it was. False when the plan did not change.
    bool OnPatch(std::size_t index, const std::string& patch);
    // Disabling remembers whether "Single ROM" was enabled; enabling restores only that.
    void EnableControls(bool enable);

    // Write run. On the window thread, before the worker starts: the plan's snapshot and the
    // "Verify Data" state; false (with the reason in "Current action") refuses the run.
    bool PrepareWrite(tavrin::runner::ProgressSink& sink, bool verify);
    // On the worker: build, erase, write and the end of the run.
    int RunWrite(tavrin::runner::ProgressSink& sink, tavrin::runner::RunStateWord& runState);

    tavrin::content::ContentPlan& Plan() { return m_plan; }
    const tavrin::content::ContentPlan& Plan() const { return m_plan; }
    bool HasContentBuffer() const { return m_image.IsAllocated(); }

private:
    void ShowCapacity(const tavrin::content::DeviceCapacity& device);
    // What Add does with the dialog's choice.
    void TakeRom(tavrin::content::RomChoice choice);

    ConstructorView& m_view;
    CapacityQuery m_query;
    Allocator m_allocate;
    tavrin::content::ContentPlan m_plan;
    tavrin::content::ContentImage m_image;
    tavrin::content::PlanSnapshot m_snapshot;
    bool m_verify = false;
    tavrin::device::DeviceTarget m_target; // the settings' device and link options, per write
    // Whether "Single ROM" was enabled when the controls were last disabled.
    bool m_singleRomWasEnabled = true;
};

} // namespace quorvel
