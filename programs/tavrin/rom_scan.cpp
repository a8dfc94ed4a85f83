// SPDX-License-Identifier: GPL-3.0-or-later
// tavrin rom-info -r: a folder tree walked one folder at a time and each ROM printed as soon as it
// is examined, so a collection of any size needs the memory of one ROM and one folder's names.
#include "rom/rom_archive.h"
#include "rom_report.h"
#include "text_output.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <system_error>
#include <unistd.h>

namespace tavrin::cli
{

namespace
{

using namespace tavrin::rom;
namespace fs = std::filesystem;

// Scans a folder tree for ROMs and prints a row for each, as text, JSON or CSV. RunRomScan keeps a
// stack of folders and picks files by their lower-cased extension, and ScanFile examines a plain
// ROM or each ROM in an archive. RowPrinter writes the results and counts them in the Summary that
// all of them share. Begin must come before the first row and End after the last, since they open
// and close the output. The final counts also decide the exit status.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Expects the extension in lower case with its dot, as RunRomScan passes it; ".SFC" would not
// match.
bool IsRomName(const std::string& ext)
{
    return ext == ".sfc" || ext == ".smc" || ext == ".swc" || ext == ".fig";
}

// Only the last extension is compared, so "set.tar.gz" is found through ".gz" and needs no entry
// of its own.
bool IsArchiveName(const std::string& ext)
{
    for (const char* e :
         {".zip", ".7z", ".gz", ".tgz", ".tar", ".xz", ".txz", ".bz2", ".tbz2", ".zst", ".tzst"})
        if (ext == e)
            return true;
    return false;
}

struct Summary
{
    std::size_t files = 0; // ROM and archive files looked at
    // Counts rows, including those for failures: an archive that can't be listed adds one to
    // files, roms and failed.
    std::size_t roms = 0;
    std::size_t accepted = 0;
    std::size_t refused = 0; // no acceptable header
    // A part of accepted, not a separate group: ROMs whose stored checksum pair differs from the
    // computed one.
    std::size_t stale = 0;
    std::size_t failed = 0; // could not be read, or an archive refused
};

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside.
// The text a "b", c becomes "a ""b"", c".
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\n\r") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Rows go to stdout and progress to stderr. Both may share one terminal, so the progress line is
// erased before anything else is printed.
class RowPrinter
{
public:
    RowPrinter(ScanFormat format, const HeaderRules& rules) : m_format(format), m_rules(rules)
    {
        // Progress is shown only when stderr is a terminal, which keeps carriage returns and
        // escape codes out of a redirected log.
        m_progress = ::isatty(STDERR_FILENO) == 1;
    }

    // The CSV names must stay in the order in which Row writes its values. The text heading goes
    // through TextRow, so it gets the same column widths as the rows.
    void Begin()
    {
        if (m_format == ScanFormat::Json)
            std::cout << "[";
        else if (m_format == ScanFormat::Csv)
            std::cout << "path,title,map,size,sram,country,checksum,quorvel,error\n";
        else
            TextRow("Map", "Size", "Title", "Save RAM", "Country", "Checksum", "Quorvel", "Path");
    }

    void Row(const FileReport& r, Summary& summary)
    {
        ++summary.roms;
        const bool opened = r.outcome != ExamineOutcome::CantOpen;
        const bool accepted = r.outcome == ExamineOutcome::Accepted;
        const bool consistent = accepted && PairConsistent(r);
        // Adding a bool adds 0 or 1. An accepted ROM with a differing pair raises roms, accepted
        // and stale by one each and shows "stale".
        summary.accepted += accepted;
        summary.refused += r.outcome == ExamineOutcome::NoAcceptableHeader;
        summary.stale += accepted && !consistent;
        summary.failed += !opened;
        const std::string map =
            accepted ? PlaceName(r.info.m_nMapMode == kMapModeHiRom) : std::string("-");
        const std::string checksum = !accepted ? "-" : consistent ? "ok" : "stale";
        ClearProgress();
        if (m_format == ScanFormat::Json)
        {
            // The objects of rom-info --json, so a row and a one-file run agree key for key.
            std::cout << (m_rows++ ? ",\n " : "\n ");
            PrintJson(std::cout, r, false, m_rules);
        }
        else if (m_format == ScanFormat::Csv)
        {
            // Values that are not known stay empty in CSV, where the text table shows "-" for the
            // map, size and checksum.
            std::cout << CsvField(r.path) << "," << CsvField(FieldText(r, HeaderField::Title))
                      << "," << (accepted ? map : "") << ","
                      << (opened ? std::to_string(r.info.m_dwRomSize) : "") << ","
                      << CsvField(FieldText(r, HeaderField::SramSize)) << ","
                      << CsvField(FieldText(r, HeaderField::Country)) << ","
                      << (accepted ? checksum : "") << "," << (accepted ? "yes" : "no") << ","
                      << CsvField(r.message) << "\n";
        }
        else
        {
            const std::string size = opened ? std::to_string(r.info.m_dwRomSize) : "-";
            TextRow(map, size, PrintableText(FieldText(r, HeaderField::Title)),
                    FieldText(r, HeaderField::SramSize), FieldText(r, HeaderField::Country),
                    checksum, accepted ? "yes" : "no", PrintableText(r.path));
            // Flushed for each row so that it appears as soon as it is found, and ahead of the
            // message that may follow on stderr.
            std::cout.flush();
        }
        // Only the text table needs this, as the JSON and CSV rows carry the message themselves.
        if (!r.message.empty() && m_format == ScanFormat::Text)
            std::cerr << r.path << ": " << PrintableLines(r.message) << "\n";
    }

    // The summary line goes to stdout for text but to stderr for JSON and CSV, so that stdout
    // stays parseable. A JSON scan without rows closes to "[]".
    void End(const Summary& s)
    {
        ClearProgress();
        if (m_format == ScanFormat::Json)
            std::cout << (m_rows ? "\n]\n" : "]\n");
        std::cout.flush();
        char line[256];
        std::snprintf(line, sizeof line,
                      "%zu ROMs in %zu files: %zu accepted by Quorvel (%zu with a stale checksum "
                      "pair), %zu without an acceptable header, %zu unreadable or refused\n",
                      s.roms, s.files, s.accepted, s.stale, s.refused, s.failed);
        (m_format == ScanFormat::Text ? std::cout : std::cerr) << line;
    }

    void Progress(const Summary& s)
    {
        if (!m_progress)
            return;
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most once in 200 ms, since this is called after each regular file and writing
        // each time would slow a large scan.
        if (now - m_lastProgress < std::chrono::milliseconds(200))
            return;
        m_lastProgress = now;
        std::fprintf(stderr, "\rScanning: %zu files, %zu ROMs", s.files, s.roms);
        std::fflush(stderr);
        m_progressShown = true;
    }

private:
    // Widths are minimums, so a long value pushes later columns along instead of being cut. The
    // path comes last and is written outside the fixed buffer, so its length is not limited by it.
    static void TextRow(const std::string& map, const std::string& size, const std::string& title,
                        const std::string& sram, const std::string& country,
                        const std::string& checksum, const std::string& quorvel,
                        const std::string& path)
    {
        char line[160];
        std::snprintf(line, sizeof line, "%-5s %9s  %-21s  %-12s  %-16s  %-10s  %-7s  ",
                      map.c_str(), size.c_str(), title.c_str(), sram.c_str(), country.c_str(),
                      checksum.c_str(), quorvel.c_str());
        std::cout << line << path << "\n";
    }

    void ClearProgress()
    {
        if (!m_progressShown)
            return;
        // Returns to the start of the line and erases to its end, so no remains of a longer
        // progress text show behind the next output.
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_progressShown = false;
    }

    ScanFormat m_format;
    // Held by reference, so the rules must outlive the printer.
    const HeaderRules& m_rules;
    // Counted for JSON only, where it decides the separator before a row and the form of the
    // closing bracket.
    std::size_t m_rows = 0;
    bool m_progress = false;
    bool m_progressShown = false;
    std::chrono::steady_clock::time_point m_lastProgress{};
};

void ScanFile(const fs::path& path, const std::string& ext, const HeaderRules& rules,
              RowPrinter& printer, Summary& summary)
{
    ++summary.files;
    // The content check comes on top of the name, so an archive that carries a ROM extension is
    // listed like any other archive.
    if (IsRomName(ext) && !IsArchiveFile(path))
    {
        printer.Row(Examine(path.string(), rules), summary);
        return;
    }
    const ArchiveListing listing = ListArchiveRoms({.path = path});
    if (!listing.error.empty())
    {
        FileReport r;
        r.path = path.string();
        // Must be set here, as FileReport gives outcome no initial value. CantOpen also keeps Row
        // and PrintJson from reading the info and exam that were not filled.
        r.outcome = ExamineOutcome::CantOpen;
        r.message = listing.error;
        printer.Row(r, summary);
        return;
    }
    // Builds the ARCHIVE:MEMBER form, such as "set.zip:Game.sfc", and examines each member on its
    // own. An archive without ROMs counts as a file but prints no row.
    for (const std::string& member : listing.romNames)
        printer.Row(Examine(path.string() + ":" + member, rules), summary);
}

} // namespace

// Returns 1 if the folder is not one, if a folder could not be read, or if a ROM failed or was
// refused. Stale checksum pairs alone still give 0.
int RunRomScan(const std::string& folder, ScanFormat format, const HeaderRules& rules)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
    {
        std::cerr << "tavrin rom-info: " << folder << " is not a folder\n";
        return 1;
    }
    RowPrinter printer(format, rules);
    Summary summary;
    printer.Begin();
    // Folders still to walk; each is read whole and sorted, so rows come in a stable order.
    std::vector<fs::path> pending{folder};
    bool walkFailed = false;
    while (!pending.empty())
    {
        // Moved out and removed before the walk goes on, because the insert at the end of the loop
        // changes the vector.
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::vector<fs::directory_entry> entries;
        // The error_code forms make a read error end this loop instead of throwing. Folders
        // without read permission count as empty, so they are neither reported nor treated as a
        // failed walk.
        for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            entries.push_back(*it);
        if (ec)
        {
            std::cerr << "tavrin rom-info: can't read " << dir.string() << ": " << ec.message()
                      << "\n";
            walkFailed = true;
            // The scan continues with the entries read before the error and with the folders still
            // waiting.
            ec.clear();
        }
        // A directory iterator returns entries in no specified order, so the sort is what makes
        // two runs comparable.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path() < b.path(); });
        // Collected apart, so a folder's own files are printed before those of its subfolders.
        // Subfolders a and b are pushed as b, a, and a is walked with all its contents before b.
        std::vector<fs::path> subfolders;
        for (const fs::directory_entry& entry : entries)
        {
            // Symbolic links to folders are not followed: a link loop cannot trap the walk.
            if (entry.is_directory(ec) && !entry.is_symlink(ec))
            {
                subfolders.push_back(entry.path());
                continue;
            }
            // This test follows symbolic links, so a link to a ROM file is scanned while a link to
            // a folder is skipped here.
            if (!entry.is_regular_file(ec))
                continue;
            const std::string ext = Lower(entry.path().extension().string());
            if (IsRomName(ext) || IsArchiveName(ext))
                ScanFile(entry.path(), ext, rules, printer, summary);
            printer.Progress(summary);
        }
        // Reversed onto the stack so the first subfolder is walked first.
        pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
    printer.End(summary);
    return walkFailed || summary.failed > 0 || summary.refused > 0 ? 1 : 0;
}

} // namespace tavrin::cli
