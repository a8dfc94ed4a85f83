// SPDX-License-Identifier: GPL-3.0-or-later
#include "content/content_plan.h"

#include "content/format_text.h"
#include "content/games_list.h"
#include "content/latin1.h"
#include "device/device_link.h"
#include "rom/header_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tavrin::content
{

namespace
{

// Keeps the list of ROMs together with running totals of the pages and Save RAM they take. A
// caller obtains a device capacity, then AddRom checks the ROM against it, charges the totals,
// cleans the title and stores the header results as property values. ReplaceRom takes an entry out
// and sends the new ROM through AddRom again, restoring a saved copy on refusal. Entries and
// totals have to change together, because the free counts come from the totals alone.
// CollectRomItems copies the result for a run.
constexpr std::size_t kTitleBufferBytes = 22; // 21 characters and a terminating zero
constexpr std::size_t kTitleChars = 21;
constexpr std::size_t kMinTitleChars = 3;
constexpr int kTitlePasses = 2; // the header title, then the file title

// Letters and digits of ISO-8859-1 (the code page titles are kept in), and _ . - ' and space.
bool IsTitleCharacter(unsigned char c)
{
    // Plain ranges rather than the C library's character tests, whose answer depends on the
    // locale.
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    if (c == '_' || c == '.' || c == '-' || c == '\'' || c == ' ')
        return true;
    if (c == 0xAA || c == 0xB5 || c == 0xBA)
        return true;                            // ª µ º
    return c >= 0xC0 && c != 0xD7 && c != 0xF7; // À..ÿ without × and ÷
}

} // namespace

// Gives a reference, so a value of another kind yields a static empty string that outlives the
// call. The index is not checked and must be below kPropertyCount.
const std::string& PlanEntry::Text(std::size_t index) const
{
    static const std::string empty;
    const auto* text = std::get_if<std::string>(&values[index]);
    return text != nullptr ? *text : empty;
}

// A value of another kind reads as 0, so a caller cannot tell it from a stored zero.
std::uint32_t PlanEntry::Number(std::size_t index) const
{
    const auto* number = std::get_if<std::uint32_t>(&values[index]);
    return number != nullptr ? *number : 0;
}

std::string PlanEntry::DisplayText(std::size_t index) const
{
    const PropertyValue& value = values[index];
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? "true" : "false";
    if (const auto* number = std::get_if<std::uint32_t>(&value))
        return FormatText("0x%.*X", kEntryProperties[index].hexDigits, *number);
    // Bool and number have been dealt with above, so only the string alternative is left and the
    // get cannot throw.
    return std::get<std::string>(value);
}

bool PlanEntry::HasHeader() const
{
    const auto* flag = std::get_if<bool>(&values[kPropHasHeader]);
    return flag != nullptr && *flag;
}

RomChoice MakeRomChoice(const rom::RomHeaderInfo& info, const std::filesystem::path& path)
{
    // Made absolute first, so the stored path still leads to the file if the working directory
    // changes later.
    const std::filesystem::path full = std::filesystem::absolute(path);
    return {info, full.filename().string(), full.stem().string(), full.string(), {}};
}

RomChoice MakeRomChoice(const rom::RomHeaderInfo& info, const rom::LoadedRom& rom,
                        const std::string& patch)
{
    const std::filesystem::path name = rom.Name();
    return {info, name.string(), name.stem().string(), rom.Location(), patch};
}

std::vector<std::string> RomConfigurationOptions()
{
    std::vector<std::string> options;
    for (const rom::HeaderTextRow& row : rom::kMapTable)
    {
        if (row.text[0] == '\0')
            break;
        options.emplace_back(row.text);
    }
    return options;
}

DeviceCapacity QueryDeviceCapacity()
{
    device::CDeviceLink link;
    return QueryDeviceCapacityOn(link);
}

DeviceCapacity QueryDeviceCapacityOn(device::CDeviceLink& link)
{
    if (!link.Open(false))
        return {};
    device::DeviceInfoRecord info;
    const bool ok = link.QueryDeviceInfo(info);
    // Closed before the result is looked at, so a failed query does not leave the link open.
    link.Close();
    if (!ok)
        return {};
    // 32 Mbit give 64 pages; 128 Mbit would give 256 and are cut to 128. The Save RAM size is
    // passed on as reported.
    return {std::min<std::uint32_t>(info.romCapacityMbit * kPagesPerMbit, kMaxDevicePages),
            info.sramCapacityKbit};
}

std::uint32_t QueryRomPages()
{
    return QueryDeviceCapacity().pages;
}

std::uint16_t QueryRamKbit()
{
    return QueryDeviceCapacity().ramKbit;
}

std::uint32_t RomSizeMbit(std::string_view romSizeText)
{
    const std::uint32_t count = LeadingNumber(romSizeText);
    return romSizeText.ends_with(" MegaBits") ? count : 0;
}

std::uint32_t PagesForBytes(std::uint32_t bytes)
{
    // 0x10000 bytes take 1 page and 0x10001 take 2. Testing the remainder avoids the overflow that
    // adding 0xFFFF first would cause near the top of the 32-bit range.
    return (bytes >> 16) + ((bytes & 0xFFFF) != 0 ? 1 : 0);
}

// Up to two passes: the header title, and when that cleans to fewer than three characters the
// file title. A pass that starts with an empty title takes the file title and is the last.
void FixGameTitle(char (&title)[22], std::string_view fileTitle)
{
    bool lastPass = false;
    for (int pass = 0; pass < kTitlePasses; ++pass)
    {
        if (title[0] == '\0')
        {
            std::memset(title, 0, kTitleBufferBytes);
            // At most 21 characters are copied into the zeroed buffer, so the last byte stays a
            // terminator.
            std::memcpy(title, fileTitle.data(), std::min(fileTitle.size(), kTitleChars));
            lastPass = true;
        }
        // The title ends at its first unwanted character.
        for (char& c : title)
        {
            if (!IsTitleCharacter(static_cast<unsigned char>(c)))
                c = '\0';
        }
        if (std::strlen(title) >= kMinTitleChars)
            break;
        // Emptying the title is what makes the next pass take the file title. A header title "A*B"
        // is cut to "A", is too short and is cleared here; pass two then tries the file title.
        std::memset(title, 0, kTitleBufferBytes);
        if (lastPass)
        {
            // The file title was too short as well. The fixed text has 21 characters, which fit in
            // front of the last zero byte.
            std::memcpy(title, kWrongTitle.data(), kWrongTitle.size());
            break;
        }
    }
    title[kTitleBufferBytes - 1] = '\0';
}

// The refusing checks all come before the first change to the totals or the list, so a refusal
// leaves the plan as it was. The caller's rom is altered on success: its title is cleaned and,
// when Save RAM runs short, its Save RAM text is replaced.
AddOutcome ContentPlan::AddRom(RomChoice& rom, const DeviceCapacity& device,
                               MessagePresenter& messages)
{
    if (device.pages == 0)
    {
        messages.ShowMessage(kMsgNoDeviceFound);
        return AddOutcome::NoDevice;
    }
    if (m_entries.size() >= static_cast<std::size_t>(MAX_GAMES))
    {
        messages.ShowMessage(FormatText(kMsgTooManyGamesFormat, MAX_GAMES));
        return AddOutcome::TooManyGames;
    }

    std::uint32_t pagesNeeded = PagesForBytes(rom.info.m_dwRomSize);
    std::uint16_t ramNeeded = rom.info.m_wSramKbit;

    // Signed: pages in use beyond a smaller device's leave a negative free count, which refuses.
    if (FreePages(device) < static_cast<std::int64_t>(pagesNeeded))
    {
        messages.ShowMessage(kMsgNoFreeSpace);
        return AddOutcome::NoFreeSpace;
    }
    AddOutcome outcome = AddOutcome::Added;
    const std::int64_t freeRam = FreeRamKbit(device);
    if (freeRam < ramNeeded)
    {
        messages.ShowMessage(FormatText(kMsgNoFreeSramFormat, static_cast<int>(ramNeeded),
                                        static_cast<int>(freeRam)));
        ramNeeded = 0;
        rom.info.m_SramText.nRow = 0;
        std::memset(rom.info.m_SramText.szText, 0, sizeof rom.info.m_SramText.szText);
        std::memcpy(rom.info.m_SramText.szText, kNoSramText.data(), kNoSramText.size());
        outcome = AddOutcome::AddedWithoutSram;
    }
    if (m_bSingleRom)
    {
        // The one ROM takes the whole device; the checks above used its own needs.
        pagesNeeded = device.pages;
        ramNeeded = device.ramKbit;
    }
    // With 128 device pages and the menu's one in use, a 2 MiB ROM adds 32, leaving 95 free. In
    // Single ROM mode the whole device is charged, so a further ROM with any content finds no free
    // page on the same device.
    m_nUsedPages += pagesNeeded;
    m_wUsedRamKbit = static_cast<std::uint16_t>(m_wUsedRamKbit + ramNeeded);

    PlanEntry entry;
    // The entry is not in the list yet, so its number is the size plus one.
    entry.groupName = FormatText("%d. ", static_cast<int>(m_entries.size() + 1)) + rom.fileName +
                      FormatText(" (PG Used: %d)", static_cast<int>(pagesNeeded));

    // Cleaned in the one-byte character set, where the limit of 21 characters is also 21 bytes;
    // the result is turned back to UTF-8 for the entry.
    FixGameTitle(rom.info.m_szTitle, Utf8ToLatin1(rom.fileTitle));
    entry.values[kPropGameTitle] = Latin1ToUtf8(rom.info.m_szTitle);
    entry.values[kPropHasHeader] = rom.info.m_bHasHeader;
    entry.values[kPropRomConfiguration] = std::string(rom.info.m_MapText.szText);
    entry.values[kPropSpeed] = std::string(rom.info.m_SpeedText.szText);
    entry.values[kPropRomType] = std::string(rom.info.m_RomTypeText.szText);
    entry.values[kPropRomSize] = std::string(rom.info.m_RomSizeText.szText);
    entry.values[kPropRealSize] = rom.info.m_dwRomSize;
    entry.values[kPropRamSize] = std::string(rom.info.m_SramText.szText);
    entry.values[kPropUsedPages] = pagesNeeded;
    entry.values[kPropFileName] = rom.path;
    // The outcome is asked because m_wSramKbit still holds the header's size after a shortage. In
    // Single ROM mode this stays the game's own size, although the whole device was charged.
    entry.sramKbit = outcome == AddOutcome::AddedWithoutSram ? 0 : rom.info.m_wSramKbit;
    entry.romSizeMbit = RomSizeMbit(rom.info.m_RomSizeText.szText);
    entry.patch = rom.patch;
    m_entries.push_back(std::move(entry));
    return outcome;
}

AddOutcome ContentPlan::ReplaceRom(std::size_t index, RomChoice& rom, const DeviceCapacity& device,
                                   MessagePresenter& messages)
{
    // An index out of range gives the same outcome as a full device, but shows no message.
    if (index >= m_entries.size())
        return AddOutcome::NoFreeSpace;
    // A full copy, because the old entry and its charges are removed before AddRom can say whether
    // the new ROM fits.
    const ContentPlan before = *this;
    // What the entry holds: in Single ROM mode the whole device, else its own pages and Save RAM.
    const PlanEntry old = m_entries[index];
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    if (m_bSingleRom)
        Clear();
    else
    {
        // Given back before the new check, so the replacement may use the room of the entry it
        // replaces.
        m_nUsedPages -= old.Number(kPropUsedPages);
        m_wUsedRamKbit = static_cast<std::uint16_t>(m_wUsedRamKbit - old.sramKbit);
    }
    const AddOutcome outcome = AddRom(rom, device, messages);
    if (outcome != AddOutcome::Added && outcome != AddOutcome::AddedWithoutSram)
    {
        *this = before;
        return outcome;
    }
    // Back to its place, with its number.
    PlanEntry entry = std::move(m_entries.back());
    // AddRom appends, so the new entry is at the back and has to be moved to its old position.
    m_entries.pop_back();
    // Only the number changes: with five entries, "5. Game.sfc" replacing index 1 becomes "2.
    // Game.sfc". The first ". " is the one after the number, so dots in the file name do no harm.
    entry.groupName = FormatText("%d. ", static_cast<int>(index + 1)) +
                      entry.groupName.substr(entry.groupName.find(". ") + 2);
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
    return outcome;
}

bool ContentPlan::SetSingleRom(bool checked)
{
    if (checked == m_bSingleRom)
        return false;
    // Set before Clear, which reads the mode to choose the starting page count.
    m_bSingleRom = checked;
    Clear();
    return true;
}

void ContentPlan::Clear()
{
    m_entries.clear();
    m_wUsedRamKbit = 0;
    m_nUsedPages = m_bSingleRom ? 0 : kMenuPages;
}

bool ContentPlan::SetValue(std::size_t entry, std::size_t property, const PropertyValue& value)
{
    // The property is range-checked before it indexes the table; the order of these tests matters.
    if (entry >= m_entries.size() || property >= kPropertyCount ||
        !kEntryProperties[property].editable)
        return false;
    const bool isBool = std::holds_alternative<bool>(value);
    if (isBool != (kEntryProperties[property].kind == PropertyKind::Bool))
        return false;
    if (kEntryProperties[property].kind == PropertyKind::Choice)
    {
        // Only a listed text is accepted, since the image builder works out the ROM's mode byte
        // from it.
        const auto options = RomConfigurationOptions();
        if (std::find(options.begin(), options.end(), std::get<std::string>(value)) ==
            options.end())
            return false;
    }
    m_entries[entry].values[property] = value;
    return true;
}

std::int64_t ContentPlan::FreePages(const DeviceCapacity& device) const
{
    // Widened to signed 64 bits before subtracting: 64 device pages with 70 in use give -6 rather
    // than a huge unsigned count.
    return static_cast<std::int64_t>(device.pages) - m_nUsedPages;
}

std::int64_t ContentPlan::FreeRamKbit(const DeviceCapacity& device) const
{
    return static_cast<std::int64_t>(device.ramKbit) - m_wUsedRamKbit;
}

bool CollectRomItems(const ContentPlan& plan, PlanSnapshot& snapshot, runner::ProgressSink& sink)
{
    // The snapshot is filled before the test, so an empty plan also replaces what it held before.
    snapshot.m_Items = plan.Entries();
    snapshot.singleRom = plan.IsSingleRom();
    if (snapshot.m_Items.empty())
    {
        sink.Message(kMsgNothingToWrite);
        return false;
    }
    return true;
}

} // namespace tavrin::content
