// SPDX-License-Identifier: GPL-3.0-or-later
// What tavrin rom-info finds out about one ROM (a file or an archive member), shared by the
// command for named files and the walk over a folder.
#pragma once

#include "rom/rom_header.h"

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::cli
{

// The CLI's window: keeps the texts the decoder shows, and its messages.
class CollectingSink : public rom::HeaderFieldSink
{
public:
    void ShowField(rom::HeaderField field, std::string_view text) override
    {
        fields[field] = std::string(text);
    }
    void ClearHeaderFields() override { fields.clear(); }
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }

    std::map<rom::HeaderField, std::string> fields;
    std::vector<std::string> messages;
};

struct FileReport
{
    std::string path;
    rom::ExamineOutcome outcome;
    std::string message; // the program's message, or why an archive or a patch was refused
    rom::RomHeaderInfo info;
    rom::Examination exam;
    std::map<rom::HeaderField, std::string> fields;
};

FileReport Examine(const std::string& path, const rom::HeaderRules& rules);

bool PairConsistent(const FileReport& r);
// A field's text as shown: the title as UTF-8, "" for a field not shown.
std::string FieldText(const FileReport& r, rom::HeaderField field);

const char* PlaceName(bool hiRom);
std::uint64_t PlaceOffset(bool hasHeader, bool hiRom);
std::string Hex(std::uint64_t value, int digits);
// Header titles are single bytes; shown as ISO-8859-1, control bytes as '?'.
std::string Latin1ToUtf8(std::string_view bytes);
std::string JsonString(std::string_view text);

// The report as rom-info prints it: the window's fields and the facts behind them, and with
// explain both candidates' scores. Text for a person, or one JSON object.
void PrintText(std::ostream& out, const FileReport& r, bool explain);
void PrintJson(std::ostream& out, const FileReport& r, bool explain, const rom::HeaderRules& rules);

enum class ScanFormat
{
    Text,
    Json,
    Csv,
};

// rom-info -r: one row per ROM under folder (archives included), then a summary line.
int RunRomScan(const std::string& folder, ScanFormat format, const rom::HeaderRules& rules);

} // namespace tavrin::cli
