// SPDX-License-Identifier: GPL-3.0-or-later
// A file that replaces its target only once it is complete and on the disk. It is written to an
// unnamed temporary file in the target's folder (O_TMPFILE) where the file system allows, else
// to a hidden temporary beside the target; Commit syncs it, puts it in the target's place in one
// step and syncs the folder. Until then, and on any failure, the target stays as it was and no
// file is left behind. A writer killed before Commit can leave only a named temporary; the next
// writer of the same target removes it (each temporary is locked while its writer lives).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tavrin::files
{

enum class TemporaryForm
{
    UnnamedWhenPossible,
    Named, // the hidden temporary even where O_TMPFILE works (tests of the fallback)
};

class ReplacingFile
{
public:
    explicit ReplacingFile(std::filesystem::path target,
                           TemporaryForm form = TemporaryForm::UnnamedWhenPossible);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Removes stale temporaries of the target, then makes the temporary file. It gets the
    // target's permissions when the target exists, else those of a new file under the umask.
    bool Create();
    bool IsOpen() const { return m_fd >= 0; }
    // Writes all of the bytes; a failure discards the temporary file.
    bool Write(std::span<const std::uint8_t> bytes);
    // Syncs the file, puts it in the target's place and syncs the folder.
    bool Commit();

    // Why the last step failed.
    const std::string& Error() const { return m_error; }
    // True when the temporary file has no name (O_TMPFILE).
    bool IsUnnamed() const { return m_fd >= 0 && m_temp.empty(); }

private:
    bool Fail(const std::string& what);
    bool CreateNamed(const std::filesystem::path& folder);
    bool LinkUnnamed(const std::filesystem::path& folder);
    void Discard();

    std::filesystem::path m_target;
    TemporaryForm m_form;
    std::filesystem::path m_temp; // the temporary's name; empty while it has none
    int m_fd = -1;
    std::string m_error;
};

// Writes bytes to path through a ReplacingFile; on failure error says why.
bool WriteFileReplacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                        std::string& error);

// Removes the temporaries of target that no living writer holds. Create does this.
void RemoveStaleTemporaries(const std::filesystem::path& target);

// The hidden temporary names of a target begin with this: "." + file name + ".tavrin-".
std::string TemporaryPrefix(const std::filesystem::path& target);

} // namespace tavrin::files
