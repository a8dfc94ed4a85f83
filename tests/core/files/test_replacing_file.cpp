// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file through either form of temporary: what the target and its folder hold after
// a commit, a discard, a failure and a writer killed at any moment.
#include "files/replacing_file.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrin::files
{
namespace
{

using testing::TempDir;

// Replaces files in scratch folders through both forms of temporary and judges the result by the
// target's bytes, its mode and the full list of names in the folder, hidden ones included. A
// replacement runs Create, Write, Commit in that order, and a ReplacingFile destroyed before
// Commit leaves the target as it was. Later tests plant leftovers by hand or kill forked writers,
// then expect the next run to clear them. Directory order is unspecified, so the names are sorted
// before they are compared with literal lists.
std::vector<std::string> Names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a regular
// file's 0100640 becomes 0640.
mode_t ModeOf(const std::filesystem::path& path)
{
    struct stat st
    {
    };
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Each TEST_P below runs once per form with a fresh folder. m_target is built from m_dir, so m_dir
// has to stay declared first. The target does not exist until a test makes it.
class ReplacingFileForms : public ::testing::TestWithParam<TemporaryForm>
{
protected:
    TempDir m_dir;
    std::filesystem::path m_target = m_dir.Path() / "game.srm";
};

TEST_P(ReplacingFileForms, ReplacesOnlyOnCommitKeepingTheTargetsMode)
{
    std::ofstream(m_target) << "earlier";
    ::chmod(m_target.c_str(), 0640);
    {
        // The inner scope ends this object's life before the folder is inspected, so its
        // destructor is what has to discard the temporary.
        ReplacingFile file(m_target, GetParam());
        ASSERT_TRUE(file.Create()) << file.Error();
        // Only Named fixes the answer. UnnamedWhenPossible may still end up with a named
        // temporary, so nothing is asserted for it.
        if (GetParam() == TemporaryForm::Named)
        {
            EXPECT_FALSE(file.IsUnnamed());
        }
        ASSERT_TRUE(file.Write(Bytes("later")));
        // Not committed: the target stays, no temporary is left.
    }
    EXPECT_EQ(testing::ReadFileText(m_target), "earlier");
    EXPECT_EQ(Names(m_dir.Path()), std::vector<std::string>{"game.srm"});

    ReplacingFile file(m_target, GetParam());
    ASSERT_TRUE(file.Create() && file.Write(Bytes("later")) && file.Commit()) << file.Error();
    EXPECT_EQ(testing::ReadFileText(m_target), "later");
    // The new content sits in a different file, so the 0640 set by chmod survives only if it is
    // carried over to the replacement.
    EXPECT_EQ(ModeOf(m_target), 0640u);
    EXPECT_EQ(Names(m_dir.Path()), std::vector<std::string>{"game.srm"});
}

TEST_P(ReplacingFileForms, ANewFileHonoursTheUmask)
{
    // The umask belongs to the whole process. A new file's usual 0666 with 027 masked out gives
    // the 0640 expected below.
    const mode_t old = ::umask(027);
    ReplacingFile file(m_target, GetParam());
    // The outcome is kept and asserted only after the umask is restored: a failing ASSERT returns
    // at once and would leave 027 in force for later tests.
    const bool done = file.Create() && file.Write(Bytes("new")) && file.Commit();
    ::umask(old);
    ASSERT_TRUE(done) << file.Error();
    EXPECT_EQ(ModeOf(m_target), 0640u);
    EXPECT_EQ(testing::ReadFileText(m_target), "new");
}

TEST_P(ReplacingFileForms, FailuresSayWhyAndLeaveNothing)
{
    ReplacingFile missing(m_dir.Path() / "no-folder" / "x.srm", GetParam());
    EXPECT_FALSE(missing.Create());
    EXPECT_NE(missing.Error().find("no-folder"), std::string::npos) << missing.Error();
    // After a failed Create the object stays usable: Write and Commit must answer false.
    EXPECT_FALSE(missing.Write(Bytes("x")));
    EXPECT_FALSE(missing.Commit());

    // A target that is a folder cannot be replaced by a file: the commit fails, nothing stays.
    std::filesystem::create_directory(m_target);
    ReplacingFile onFolder(m_target, GetParam());
    // Create and Write succeed because they only touch the temporary. The folder in the target's
    // place matters first at Commit.
    ASSERT_TRUE(onFolder.Create()) << onFolder.Error();
    ASSERT_TRUE(onFolder.Write(Bytes("x")));
    EXPECT_FALSE(onFolder.Commit());
    EXPECT_FALSE(onFolder.Error().empty());
    EXPECT_TRUE(std::filesystem::is_directory(m_target));
    // onFolder is still alive here, so a named temporary must already be gone when the failed
    // Commit returns, not only after the destructor.
    EXPECT_EQ(Names(m_dir.Path()), std::vector<std::string>{"game.srm"});
}

INSTANTIATE_TEST_SUITE_P(Forms, ReplacingFileForms,
                         ::testing::Values(TemporaryForm::UnnamedWhenPossible,
                                           TemporaryForm::Named));

TEST(WriteFileReplacing, WholeFileOrAReason)
{
    TempDir dir;
    const auto path = dir.Path() / "save.srm";
    std::string error;
    ASSERT_TRUE(WriteFileReplacing(path, std::vector<std::uint8_t>(2048, 0x11), error)) << error;
    // The second write is longer than the first, and the comparison below covers all 32768 bytes,
    // so no byte of the earlier version may remain.
    ASSERT_TRUE(WriteFileReplacing(path, std::vector<std::uint8_t>(32768, 0x22), error)) << error;
    EXPECT_EQ(testing::ReadFileText(path), std::string(32768, '\x22'));
    EXPECT_FALSE(WriteFileReplacing(dir.Path() / "no-folder" / "x.srm", {}, error));
    EXPECT_NE(error.find("no-folder"), std::string::npos) << error;
}

// Only a temporary of this target that no living writer holds is removed.
TEST(RemoveStaleTemporaries, TakesOnlyAbandonedTemporariesOfItsTarget)
{
    TempDir dir;
    const auto target = dir.Path() / "game.srm";
    const std::string prefix = TemporaryPrefix(target);
    EXPECT_EQ(prefix, ".game.srm.tavrin-");
    // The stream is a temporary object that closes at the end of its statement, so the files made
    // here have no open descriptor and no lock.
    auto make = [&](const std::string& name)
    {
        std::ofstream(dir.Path() / name) << "x";
        return dir.Path() / name;
    };
    // "abandon1" and "heldheld" are eight characters long. "short" has only five and is expected
    // to stay, although its prefix matches and nobody holds it.
    make(prefix + "abandon1");
    const auto held = make(prefix + "heldheld");
    make(prefix + "short");
    make(".other.srm.tavrin-abandon1");
    make("game.srm");
    // A living writer: its lock is on an open file description of its own.
    const int writer = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // flock treats two separate opens of one file as rivals even within one process, so this lock
    // stands for another writer without a fork.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    RemoveStaleTemporaries(target);
    EXPECT_EQ(Names(dir.Path()),
              (std::vector<std::string>{".game.srm.tavrin-heldheld", ".game.srm.tavrin-short",
                                        ".other.srm.tavrin-abandon1", "game.srm"}));
    ::close(writer);
    // Create cleans up on its own.
    ReplacingFile file(target);
    // The close above released the lock, so the "heldheld" file now counts as abandoned. The
    // expected list has no temporary for this open file either, which holds where the default form
    // gives an unnamed one.
    ASSERT_TRUE(file.Create());
    EXPECT_EQ(Names(dir.Path()),
              (std::vector<std::string>{".game.srm.tavrin-short", ".other.srm.tavrin-abandon1",
                                        "game.srm"}));
}

// Writers killed with SIGKILL at random moments: the target is always one whole version, and
// whatever a killed writer left is gone once the next writer has run.
TEST(ReplacingFile, KilledWritersLeaveNothingAfterTheNextRun)
{
    constexpr int kKills = 25;
    // One version is 1 MiB written in 16 pieces of 64 KiB, which leaves many moments for a kill to
    // land between Create and Commit.
    constexpr std::size_t kBytes = 1 << 20;
    for (const TemporaryForm form : {TemporaryForm::UnnamedWhenPossible, TemporaryForm::Named})
    {
        SCOPED_TRACE(form == TemporaryForm::Named ? "named" : "unnamed");
        TempDir dir;
        const auto target = dir.Path() / "game.srm";
        // The fixed seed repeats the same delays on every run, though where in its work a writer
        // is hit still depends on scheduling.
        std::mt19937 random(12345);
        int killsLeavingAFile = 0;
        for (int kill = 0; kill < kKills; ++kill)
        {
            // The child never returns to the test framework. It loops until it is killed or leaves
            // through _exit, which skips the parent's exit handlers and stream flushing. Codes 2,
            // 3 and 4 tell whether Create, Write or Commit failed.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0)
            {
                // Version after version, each a whole file of one byte value.
                for (std::uint8_t v = 1;; ++v)
                {
                    ReplacingFile file(target, form);
                    const std::vector<std::uint8_t> bytes(kBytes, v);
                    if (!file.Create())
                        ::_exit(2);
                    for (std::size_t at = 0; at < kBytes; at += 64 * 1024)
                        if (!file.Write(std::span(bytes).subspan(at, 64 * 1024)))
                            ::_exit(3);
                    if (!file.Commit())
                        ::_exit(4);
                }
            }
            // The delay is between 0 and 19999 microseconds.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            ::kill(child, SIGKILL);
            int status = 0;
            // Waiting comes before any look at the folder: once the child is reaped it can change
            // nothing more, and its locks are released.
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // A writer that left on its own was not killed by a signal, so this reports its exit
            // code instead of counting a kill that never hit.
            ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);

            const std::vector<std::string> names = Names(dir.Path());
            const auto others = std::count_if(names.begin(), names.end(),
                                              [](const std::string& n) { return n != "game.srm"; });
            // Leftovers must not add up over the kills, since each new writer's Create clears what
            // the one before it left.
            EXPECT_LE(others, 1) << "kill " << kill;
            killsLeavingAFile += others > 0 ? 1 : 0;
            // An early kill can come before the first commit, when there is no target yet.
            if (std::filesystem::exists(target))
            {
                const std::string text = testing::ReadFileText(target);
                ASSERT_EQ(text.size(), kBytes) << "kill " << kill;
                // Each version repeats one byte value, so any byte that differs from the first
                // betrays a mix of two versions. The size check above also keeps text[0] valid.
                EXPECT_EQ(std::count(text.begin(), text.end(), text[0]),
                          static_cast<std::ptrdiff_t>(kBytes))
                    << "kill " << kill << ": a mixed file";
            }
        }
        std::string error;
        // This is the next run: a small write that finishes must remove whatever the last killed
        // writer left.
        ASSERT_TRUE(WriteFileReplacing(target, std::vector<std::uint8_t>(10, 'z'), error)) << error;
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"game.srm"});
        std::cout << (form == TemporaryForm::Named ? "named" : "unnamed")
                  << " temporaries: " << killsLeavingAFile << " of " << kKills
                  << " kills left a file until the next run\n";
    }
}

} // namespace
} // namespace tavrin::files
