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
    EXPECT_EQ(values.size(), 4u);
    EXPECT_EQ(values.at("device_dir"), "/run/x/tavrin");
    EXPECT_EQ(values.at("read_timeout_ms"), "300"); // the later line wins
    EXPECT_EQ(values.at("device"), "");
    EXPECT_EQ(values.at("path"), "a=b");
}

class SettingsLookup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", m_config.Path().c_str(), 1);
        ::unsetenv(std::string(kReadTimeoutMs.envVar).c_str());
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
             std::ofstream(file) << "read_timeout_ms = 1200\n"
                                 << std::string(kMaxSettingsFileBytes, '#') << "\n";
         }},
    };
    for (const auto& c : cases)
    {
        std::filesystem::remove_all(file);
        c.make();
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
    testing::ScopedSetting hidden(kReadTimeoutMs, "");
    EXPECT_EQ(Resolve(kReadTimeoutMs), (Got{"5000", SettingSource::Default}));
}

TEST_F(SettingsLookup, EmptyOverrideHidesEnvironment)
{
    ::setenv("TAVRIN_READ_TIMEOUT_MS", "900", 1);
    testing::ScopedSetting scoped(kReadTimeoutMs, "");
    EXPECT_FALSE(Lookup(kReadTimeoutMs).has_value());
    EXPECT_EQ(ReadTimeoutMs(), 5000u);
}

TEST_F(SettingsLookup, BadNumbersGiveTheDefault)
{
    for (const char* bad : {"abc", "0", "12x", " 12", "-5", "600001", "99999999999"})
    {
        testing::ScopedSetting scoped(kReadTimeoutMs, bad);
        EXPECT_EQ(ReadTimeoutMs(), 5000u) << bad;
    }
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
