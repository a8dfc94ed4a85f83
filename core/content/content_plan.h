// SPDX-License-Identifier: GPL-3.0-or-later
// The content plan: the ordered ROM entries to put on the flash, each shown as a group of ten
// properties, with the page and Save RAM accounting and the limits (device capacity, 25 games,
// Single ROM mode). The Constructor page's grid is a view of this model: it shows the groups as
// built here and hands the user's edits back through SetValue. A write run takes a snapshot
// (CollectRomItems) and the image builder reads the values from it.
#pragma once

#include "content/games_list.h"
#include "device/device_link.h"
#include "rom/rom_header.h"
#include "rom/rom_source.h"
#include "runner/progress_sink.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin::content
{

inline constexpr int MAX_GAMES = static_cast<int>(kGamesListMaxGames);
inline constexpr std::uint32_t kPageBytes = 0x10000;     // one flash page, 64 KiB
inline constexpr std::uint32_t kContentBytes = 0x800000; // the content image, 8 MiB
inline constexpr std::uint32_t kMaxDevicePages = kContentBytes / kPageBytes; // 128
inline constexpr std::uint32_t kPagesPerMbit = 2;
inline constexpr std::uint32_t kMenuPages = 1; // page 0 holds the game menu image

// Messages of the plan.
inline constexpr std::string_view kMsgNoDeviceFound = "No device found!";
inline constexpr const char* kMsgTooManyGamesFormat =
    "Current Software Support Only %d games in games list!";
inline constexpr std::string_view kMsgNoFreeSpace = "Not Amount Free space in device!";
inline constexpr const char* kMsgNoFreeSramFormat =
    "Pages Need: %d, Free Pages in Device: %d.\n\nNot Amount Free SAVE RAM space in device!\n "
    "Save RAM will be unworkable for this game!";
inline constexpr std::string_view kNoSramText = "<none>";
inline constexpr std::string_view kWrongTitle = "Wrong ROM HEDER Name ";
inline constexpr std::string_view kMsgNothingToWrite = "Nothing to write!";
// Asked before a file without an acceptable SNES header is added.
inline constexpr std::string_view kMsgRomNotValid =
    "\t\tSMC ROM file not valid!\nThis file ROM may be unworkable on SUPER NINTENDO Condole!"
    "\n\n\t\tOpen this ROM anyway?";
inline constexpr std::string_view kCaptionOpen = "Open"; // the Add button in Single ROM mode
inline constexpr std::string_view kCaptionAdd = "Add";

// The ten properties of an entry, by position: the image builder reads them by position.
enum PropertyIndex : std::size_t
{
    kPropGameTitle = 0,
    kPropHasHeader = 1,
    kPropRomConfiguration = 2,
    kPropSpeed = 3,
    kPropRomType = 4,
    kPropRomSize = 5,
    kPropRealSize = 6,
    kPropRamSize = 7,
    kPropUsedPages = 8,
    kPropFileName = 9,
    kPropertyCount = 10,
};

enum class PropertyKind
{
    Text,   // free text when editable
    Bool,   // true or false
    Choice, // one of RomConfigurationOptions(), no typing
    Number, // a count kept as a number, shown in hexadecimal
};

struct PropertySpec
{
    std::string_view name;
    std::string_view description;
    PropertyKind kind;
    bool editable;
    int hexDigits = 0; // the digits a Number is shown with, after its "0x"
};

inline constexpr std::array<PropertySpec, kPropertyCount> kEntryProperties{{
    {"Game Title", "Internal game name, this name used then you are insert card in SNES.",
     PropertyKind::Text, true},
    {"bHasHeader", "Is ROM 512 bytes header present?", PropertyKind::Bool, true},
    {"ROM Configuration", "32k or 64k ROM Pages size.", PropertyKind::Choice, true},
    {"sSpeed", "ROM speed installed option.", PropertyKind::Text, false},
    {"sRomType", "ROM Type, no FX chips Supported.", PropertyKind::Text, false},
    {"sROMSize", "ROM size from SNES header.", PropertyKind::Text, false},
    {"dwRealSize", "Real ROM size on disk.", PropertyKind::Number, false, 8},
    {"sRAMSize", "Save RAM size from SNES header.", PropertyKind::Text, false},
    {"bUsedPages", "Shows how many pages this rom used in device.", PropertyKind::Number, false, 2},
    {"File name and path", "Full path name to file on disk.", PropertyKind::Text, false},
}};

// The "ROM Configuration" options: the map table's texts up to its first empty one.
std::vector<std::string> RomConfigurationOptions();

// A bool for "bHasHeader", a number for "dwRealSize" and "bUsedPages", a text (UTF-8) for every
// other property.
using PropertyValue = std::variant<std::string, bool, std::uint32_t>;

struct PlanEntry
{
    std::string groupName; // "%d. " + file name + " (PG Used: %d)"
    std::array<PropertyValue, kPropertyCount> values;
    // What the image builder needs besides the properties, as numbers from the header.
    std::uint16_t sramKbit = 0;    // 0 when the game was added without Save RAM
    std::uint32_t romSizeMbit = 0; // the header's ROM size; 0 when unknown or below 1 Mbit
    std::string patch; // a patch file applied to the ROM before it is placed; empty for none

    const std::string& Text(std::size_t index) const;
    std::uint32_t Number(std::size_t index) const;
    bool HasHeader() const;
    // The value as the grid and the CLI show it: a number as "0x" and its digits, a bool as
    // "true" or "false".
    std::string DisplayText(std::size_t index) const;
    bool operator==(const PlanEntry&) const = default;
};

// What the file dialog hands over after OK. AddRom may change info (title, Save RAM).
struct RomChoice
{
    rom::RomHeaderInfo info;
    std::string fileName;  // name with extension
    std::string fileTitle; // name without extension
    std::string path;      // full path, with ":" and the member for a ROM in an archive
    std::string patch;     // the patch file applied before it was examined, or empty
};

// The choice for a file the header finder examined: name with extension, name without it, and
// the full path, as the file dialog gives them.
RomChoice MakeRomChoice(const rom::RomHeaderInfo& info, const std::filesystem::path& path);
// The same for a ROM opened through LoadRom: an archived ROM is named by its member.
RomChoice MakeRomChoice(const rom::RomHeaderInfo& info, const rom::LoadedRom& rom,
                        const std::string& patch = {});

// Refusals and notices of AddRom (message boxes on the page, stderr in the CLI).
class MessagePresenter
{
public:
    virtual ~MessagePresenter() = default;
    virtual void ShowMessage(std::string_view text) = 0;
};

// The device's capacity as the plan counts it; pages 0 means no device.
struct DeviceCapacity
{
    std::uint32_t pages = 0;
    std::uint16_t ramKbit = 0;
};

// Each opens a short-lived link without messages and closes it; 0 without a device or when the
// identity query fails. Pages are capped at kMaxDevicePages: the image holds 8 MiB.
std::uint32_t QueryRomPages();
std::uint16_t QueryRamKbit();
DeviceCapacity QueryDeviceCapacity(); // both, on one link
// The same on a closed link (one made on the operation's session): opened and closed here; its
// LastResult() tells a failure.
DeviceCapacity QueryDeviceCapacityOn(device::CDeviceLink& link);

// The Mbit count of a ROM size text of the header tables ("16 MegaBits" 16); 0 for the Kbit sizes
// and the texts of unknown sizes.
std::uint32_t RomSizeMbit(std::string_view romSizeText);

// Pages for a ROM of this many bytes: rounded up.
std::uint32_t PagesForBytes(std::uint32_t bytes);

// Cleans a 22-byte ISO-8859-1 title in place (see the .cpp for the passes); fileTitle is the file
// name without extension, in ISO-8859-1.
void FixGameTitle(char (&title)[22], std::string_view fileTitle);

enum class AddOutcome
{
    Added,
    AddedWithoutSram, // added, the Save RAM notice was shown
    NoDevice,         // "No device found!": the page refreshes
    TooManyGames,
    NoFreeSpace,
};

class ContentPlan
{
public:
    // A new plan is in Single ROM mode and empty, as the page leaves it after set-up.
    ContentPlan() = default;

    // Checks the ROM against the free pages, the free Save RAM and the 25-game limit and appends
    // it, or tells why not through messages. The device capacity is given by the caller
    // (QueryDeviceCapacity for a device, options for an image without one).
    AddOutcome AddRom(RomChoice& rom, const DeviceCapacity& device, MessagePresenter& messages);

    // Entry `index` examined again (a patch chosen or removed for it): the old entry's pages and
    // Save RAM are given back and the new examination is checked as AddRom checks it, keeping
    // its place in the plan. On a refusal the plan is left as it was.
    AddOutcome ReplaceRom(std::size_t index, RomChoice& rom, const DeviceCapacity& device,
                          MessagePresenter& messages);

    // The Single ROM check box: a change of mode clears the plan. True when the mode changed.
    bool SetSingleRom(bool checked);
    bool IsSingleRom() const { return m_bSingleRom; }
    std::string_view AddButtonCaption() const { return m_bSingleRom ? kCaptionOpen : kCaptionAdd; }

    // Empties the plan; page 0 stays charged for the menu in multi-game mode.
    void Clear();

    // A user's edit of an editable property: a text for "Game Title", one of the options for
    // "ROM Configuration", a bool for "bHasHeader". False (nothing changed) for anything else.
    // Edits are not examined further and change no accounting.
    bool SetValue(std::size_t entry, std::size_t property, const PropertyValue& value);

    const std::vector<PlanEntry>& Entries() const { return m_entries; }
    std::uint32_t UsedPages() const { return m_nUsedPages; }
    std::uint16_t UsedRamKbit() const { return m_wUsedRamKbit; }

    // Free values as the page shows them (signed: negative when a smaller device is attached).
    std::int64_t FreePages(const DeviceCapacity& device) const;
    std::int64_t FreeRamKbit(const DeviceCapacity& device) const;

private:
    std::vector<PlanEntry> m_entries;
    std::uint32_t m_nUsedPages = 0;
    std::uint16_t m_wUsedRamKbit = 0;
    bool m_bSingleRom = true;
};

// The plan as a run reads it: taken when the run starts, so nothing the page does later reaches
// the run.
struct PlanSnapshot
{
    std::vector<PlanEntry> m_Items;
    bool singleRom = false;

    int ItemCount() const { return static_cast<int>(m_Items.size()); }
};

// False for an empty plan, with "Nothing to write!" in the sink's "Current action".
bool CollectRomItems(const ContentPlan& plan, PlanSnapshot& snapshot, runner::ProgressSink& sink);

} // namespace tavrin::content
