// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavrin::settings
{
namespace
{

// Checks the settings from the text of the file up to the value in force. The first tests parse
// text alone and look at the values and the reported problems. The SettingsLookup tests put a real
// file in a temporary config folder and stack environment variables and scoped overrides on it,
// where the order is override, environment, file, default. The file's content is kept between
// lookups, so a change shows only after ForgetSettingsFile. The last test checks the table of
// settings itself.
TEST(SettingsText, ParsesKeyValueLines)
{
    const auto values = ParseSettingsText("# comment\n"
                                          "\n"
                                          "  device_dir =  /run/x/tavrin  \r\n"
                                          "read_timeout_ms=250\n"
                                          "no equals sign here\n"
                                          " = value without key\n"
                                          "read_timeout_ms = 300\n"
                                          "device =\n"
                                          "path=a=b");
    // The four are device_dir, read_timeout_ms, device and path: the repeated key counts once, and
    // the lines without a key or without "=" add nothing.
    EXPECT_EQ(values.size(), 4u);
    EXPECT_EQ(values.at("device_dir"), "/run/x/tavrin");
    EXPECT_EQ(values.at("read_timeout_ms"), "300"); // the later line wins
    // An empty value is kept as an entry; the key is not treated as missing.
    EXPECT_EQ(values.at("device"), "");
    // The line is split at its first "=", so later ones belong to the value.
    EXPECT_EQ(values.at("path"), "a=b");
}

// The file's syntax: what each line gives and which lines are reported, with their numbers.
TEST(SettingsText, EachLineIsUsedAsWrittenOrReported)
{
    const std::string home = std::getenv("HOME"); // the test's own
    struct Case
    {
        const char* line;
        const char* key;     // nullptr: nothing in force from this line
        const char* value;   // the value in force
        const char* problem; // part of the reported problem; nullptr: none
    };
    // In these rows a "#" after a space starts a comment: "50 # fast" gives 50, but "50#fast"
    // stays whole and fails as a number, and "/run/a#b" is kept. Inside quotes even " # " is part
    // of the value. "~/" becomes the home folder, while "~user/x" is left as written.
    const Case cases[] = {
        {"erase_poll_ms = 50 # fast", "erase_poll_ms", "50", nullptr},
        {"erase_poll_ms = 50#fast", nullptr, nullptr, "erase_poll_ms: \"50#fast\" is not a number"},
        {"read_timeout_ms = 0", nullptr, nullptr, "read_timeout_ms: \"0\" is not a number from 1"},
        {"read_timeout_ms = 5 s", nullptr, nullptr, "is not a number"},
        {"debug = 2", nullptr, nullptr, "debug: \"2\" is not a number from 0 to 1"},
        {"device = \"/dev/a b # c\"", "device", "/dev/a b # c", nullptr},
        {"device = \"/dev/x", nullptr, nullptr, "device: no closing quote"},
        {"device = \"/dev/x\" y", nullptr, nullptr, "text after the closing quote"},
        {"device_dir = /run/a#b", "device_dir", "/run/a#b", nullptr},
        {"sram_backup_dir = ~/backups", "sram_backup_dir", "/backups", nullptr},
        {"sram_backup_dir = ~user/x", "sram_backup_dir", "~user/x", nullptr},
        {"[tavrin]", nullptr, nullptr, "sections are not used: [tavrin]"},
        {"erase_pol_ms = 50", nullptr, nullptr, "unknown setting \"erase_pol_ms\""},
        {"just words", nullptr, nullptr, "not a \"key = value\" line"},
        {"= 5", nullptr, nullptr, "no key before '='"},
        {"  # a comment", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        // The line is the third of the file: its number is reported.
        const SettingsFileText parsed =
            ParseSettingsFile(std::string("# head\n\n") + c.line + "\n");
        // A row with a key must put that value in force; the others name the problem they expect,
        // except the comment line, which gives neither.
        if (c.key != nullptr)
        {
            ASSERT_EQ(parsed.values.count(c.key), 1u);
            // The table cannot hold the home folder, so a value starting with "/backups" stands
            // for home plus that text: with HOME=/root, "/root/backups".
            const std::string want =
                std::string(c.value).starts_with("/backups") ? home + c.value : c.value;
            EXPECT_EQ(parsed.values.at(c.key), want);
        }
        else if (c.problem != nullptr &&
                 std::string(c.problem).find("unknown") == std::string::npos)
        {
            EXPECT_TRUE(parsed.values.empty());
        }
        if (c.problem == nullptr)
        {
            EXPECT_TRUE(parsed.problems.empty());
            continue;
        }
        ASSERT_EQ(parsed.problems.size(), 1u);
        EXPECT_EQ(parsed.problems[0].line, 3u);
        // The table holds only a part of each message, so it is searched for and not compared
        // whole.
        EXPECT_NE(parsed.problems[0].what.find(c.problem), std::string::npos)
            << parsed.problems[0].what;
    }
}

// Gives each lookup test a config folder of its own through XDG_CONFIG_HOME, so a settings file in
// the user's real config folder does not affect the results. The read timeout's variable is
// cleared before and after, because tests here set it with plain setenv, which would last beyond
// the test.
class SettingsLookup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", m_config.Path().c_str(), 1);
        ::unsetenv(std::string(kReadTimeoutMs.envVar).c_str());
        // An ofstream does not create folders, so without this WriteFile would write nothing.
        std::filesystem::create_directories(m_config.Path() / "tavrin");
    }
    void TearDown() override
    {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv(std::string(kReadTimeoutMs.envVar).c_str());
    }
    // The file is read once per process: the test says when it changed.
    void WriteFile(const std::string& text)
    {
        std::ofstream(m_config.Path() / "tavrin" / "settings.conf") << text;
        ForgetSettingsFile();
    }

    testing::TempDir m_config;
};

TEST_F(SettingsLookup, TheFileIsReadOnceAndOnlyWhenRegularAndSmall)
{
    WriteFile("read_timeout_ms = 1200\n");
    EXPECT_EQ(ReadTimeoutMs(), 1200u);
    // Written directly and not with WriteFile, which would make the settings forget the old
    // content.
    std::ofstream(m_config.Path() / "tavrin" / "settings.conf") << "read_timeout_ms = 1300\n";
    EXPECT_EQ(ReadTimeoutMs(), 1200u) << "read again at a lookup";

    const std::filesystem::path file = m_config.Path() / "tavrin" / "settings.conf";
    const struct
    {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        // A FIFO with no writer would block a plain open for ever.
        {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"folder", [&] { std::filesystem::create_directory(file); }},
        {"over 64 KiB",
         [&]
         {
             // The first line is valid and the padding alone is as long as the limit, so the file
             // is over it. Getting 5000 and not 1200 shows that the file is refused whole, not
             // read up to the limit.
             std::ofstream(file) << "read_timeout_ms = 1200\n"
                                 << std::string(kMaxSettingsFileBytes, '#') << "\n";
         }},
    };
    for (const auto& c : cases)
    {
        // Clears what the case before left, be it file, FIFO or folder; mkfifo fails on a name
        // that exists.
        std::filesystem::remove_all(file);
        c.make();
        // Without this the 1200 read earlier would still answer and the new file would not be
        // looked at.
        ForgetSettingsFile();
        EXPECT_EQ(ReadTimeoutMs(), 5000u) << c.what;
    }
}

TEST_F(SettingsLookup, OverrideBeatsEnvironmentBeatsFileBeatsDefault)
{
    EXPECT_EQ(SettingsFilePath(), m_config.Path() / "tavrin" / "settings.conf");
    EXPECT_EQ(GetString(kReadTimeoutMs), "5000");
    EXPECT_EQ(ReadTimeoutMs(), 5000u);

    WriteFile("read_timeout_ms = 1200\n");
    EXPECT_EQ(ReadTimeoutMs(), 1200u);

    ::setenv("TAVRIN_READ_TIMEOUT_MS", "900", 1);
    EXPECT_EQ(ReadTimeoutMs(), 900u);

    {
        testing::ScopedSetting scoped(kReadTimeoutMs, "40");
        EXPECT_EQ(ReadTimeoutMs(), 40u);
    }
    // The override ended with its block, and the variable, still set, is in force again.
    EXPECT_EQ(ReadTimeoutMs(), 900u);

    ::setenv("TAVRIN_READ_TIMEOUT_MS", "", 1); // empty counts as not set
    EXPECT_EQ(ReadTimeoutMs(), 1200u);
}

TEST_F(SettingsLookup, ResolveTellsWhereTheValueCameFrom)
{
    using Got = std::pair<std::string, SettingSource>;
    EXPECT_EQ(Resolve(kReadTimeoutMs), (Got{"5000", SettingSource::Default}));
    EXPECT_EQ(Resolve(kDeviceDir), (Got{"", SettingSource::Default}));
    WriteFile("read_timeout_ms = 1200\n");
    EXPECT_EQ(Resolve(kReadTimeoutMs), (Got{"1200", SettingSource::File}));
    ::setenv("TAVRIN_READ_TIMEOUT_MS", "900", 1);
    EXPECT_EQ(Resolve(kReadTimeoutMs), (Got{"900", SettingSource::Environment}));
    {
        testing::ScopedSetting scoped(kReadTimeoutMs, "40");
        EXPECT_EQ(Resolve(kReadTimeoutMs), (Got{"40", SettingSource::Override}));
    }
    // The file still says 1200 and the variable 900, but an empty override hides both and leaves
    // the default. An empty variable is different: it counts as not set and lets the file through.
    testing::ScopedSetting hidden(kReadTimeoutMs, "");
    EXPECT_EQ(Resolve(kReadTimeoutMs), (Got{"5000", SettingSource::Default}));
}

TEST_F(SettingsLookup, EmptyOverrideHidesEnvironment)
{
    ::setenv("TAVRIN_READ_TIMEOUT_MS", "900", 1);
    testing::ScopedSetting scoped(kReadTimeoutMs, "");
    // Lookup itself finds nothing; the 5000 below is the default that ReadTimeoutMs falls back to.
    EXPECT_FALSE(Lookup(kReadTimeoutMs).has_value());
    EXPECT_EQ(ReadTimeoutMs(), 5000u);
}

// A variable whose value its setting cannot take is told (the variable, the value, the range)
// and not used: the value in force, as Resolve gives it, comes from the file or the default.
TEST_F(SettingsLookup, ABadEnvironmentValueIsReportedAndNotInForce)
{
    WriteFile("erase_poll_ms = 50\n");
    using Got = std::pair<std::string, SettingSource>;
    struct Case
    {
        const Setting& setting;
        const char* value;
        Got inForce;
        const char* problem; // nullptr: none
    };
    // 0 and 1001 lie just outside the range 1 to 1000. A refused erase_poll_ms falls back to the
    // file's 50; the other settings have no line in the file and fall back to their defaults.
    const Case cases[] = {
        {kErasePollMs,
         "abc",
         {"50", SettingSource::File},
         "\"abc\" is not a number from 1 to 1000"},
        {kErasePollMs, "0", {"50", SettingSource::File}, "\"0\" is not a number from 1 to 1000"},
        {kErasePollMs, "1001", {"50", SettingSource::File}, "is not a number from 1 to 1000"},
        {kErasePollMs, "7", {"7", SettingSource::Environment}, nullptr},
        {kReadTimeoutMs, "5 s", {"5000", SettingSource::Default}, "from 1 to 600000"},
        {kDebug, "yes", {"0", SettingSource::Default}, "\"yes\" is not a number from 0 to 1"},
        {kSramBackup, "no", {"1", SettingSource::Default}, "\"no\" is not a number from 0 to 1"},
    };
    for (const Case& c : cases)
    {
        const std::string variable(c.setting.envVar);
        SCOPED_TRACE(variable + "=" + c.value);
        // Set for one pass of the loop only, so the single problem expected below belongs to this
        // row.
        testing::ScopedEnv env(variable.c_str(), std::string(c.value));
        EXPECT_EQ(Resolve(c.setting), c.inForce);
        const std::vector<SettingsEnvProblem> problems = EnvironmentProblems();
        if (c.problem == nullptr)
        {
            EXPECT_TRUE(problems.empty());
            continue;
        }
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].variable, variable);
        EXPECT_NE(problems[0].what.find(c.problem), std::string::npos) << problems[0].what;
    }
    // With the last bad variable gone its problem is gone too: problems follow the environment as
    // it is now.
    EXPECT_TRUE(EnvironmentProblems().empty());
}

TEST_F(SettingsLookup, BadNumbersGiveTheDefault)
{
    // A number must fill the whole text: "12x" is not taken as 12 and the space in " 12" is not
    // skipped. 600001 is one above the maximum, and 99999999999 is more than 32 bits can hold.
    for (const char* bad : {"abc", "0", "12x", " 12", "-5", "600001", "99999999999"})
    {
        testing::ScopedSetting scoped(kReadTimeoutMs, bad);
        EXPECT_EQ(ReadTimeoutMs(), 5000u) << bad;
    }
    // The upper limit itself is still allowed.
    testing::ScopedSetting scoped(kReadTimeoutMs, "600000");
    EXPECT_EQ(ReadTimeoutMs(), 600000u);
}

TEST(SettingsTable, EveryRowIsComplete)
{
    for (const Setting* s : kAllSettings)
    {
        EXPECT_FALSE(s->key.empty());
        EXPECT_EQ(s->envVar.substr(0, 7), "TAVRIN_") << s->key;
        EXPECT_FALSE(s->summary.empty()) << s->key;
        for (const Setting* other : kAllSettings)
        {
            // Rows are told apart by address, so a row is not compared with itself; two rows
            // sharing a key or a variable would leave one line or variable speaking for two
            // settings.
            if (other != s)
            {
                EXPECT_NE(other->key, s->key);
                EXPECT_NE(other->envVar, s->envVar);
            }
        }
    }
}

} // namespace
} // namespace tavrin::settings
