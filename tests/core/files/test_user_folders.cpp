// SPDX-License-Identifier: GPL-3.0-or-later
// The user's folders under each combination of HOME and the XDG variables.
#include "files/user_folders.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace tavrin::files
{
namespace
{

using testing::ScopedEnv;
using Env = std::optional<std::string>;

// The home the password database gives this user; empty when it has none.
std::filesystem::path DatabaseHome()
{
    // The checks run left to right, so a missing entry or null folder is never dereferenced. An
    // empty or relative folder fails the test for '/' and counts as none.
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/'
               ? std::filesystem::path(entry->pw_dir)
               : std::filesystem::path();
}

TEST(UserFolders, XdgHomesOnlyWhenAbsoluteThenHomeThenThePasswordDatabase)
{
    const std::filesystem::path db = DatabaseHome();
    // An empty home stays empty. Joining it would give a relative ".config", which would depend on
    // the working directory.
    auto under = [](const std::filesystem::path& home, const char* rest)
    { return home.empty() ? home : home / rest; };
    struct Case
    {
        const char* what;
        // nullopt stands for an unset variable and "" for one that is set but empty. Both must
        // lead to the same fallback.
        Env home, data, config;
        std::filesystem::path wantHome, wantData, wantConfig;
    };
    // Each variable falls back on its own: with HOME "home" and XDG_DATA_HOME "/d", the data
    // folder is still /d while the config folder goes under the database home.
    const Case cases[] = {
        {"all set", "/h", "/d", "/c", "/h", "/d", "/c"},
        {"XDG unset", "/h", std::nullopt, std::nullopt, "/h", "/h/.local/share", "/h/.config"},
        {"XDG empty", "/h", "", "", "/h", "/h/.local/share", "/h/.config"},
        {"XDG relative", "/h", "data", "./conf", "/h", "/h/.local/share", "/h/.config"},
        {"HOME unset", std::nullopt, std::nullopt, std::nullopt, db, under(db, ".local/share"),
         under(db, ".config")},
        {"HOME empty", "", std::nullopt, "/c", db, under(db, ".local/share"), "/c"},
        {"HOME relative", "home", "/d", std::nullopt, db, "/d", under(db, ".config")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // All three variables are set for every case, so the values of the user running the tests
        // cannot leak in.
        ScopedEnv home("HOME", c.home), data("XDG_DATA_HOME", c.data),
            config("XDG_CONFIG_HOME", c.config);
        EXPECT_EQ(HomeFolder(), c.wantHome);
        EXPECT_EQ(DataHome(), c.wantData);
        EXPECT_EQ(ConfigHome(), c.wantConfig);
    }
    // The runtime folder has no fallback: anything but an absolute path gives an empty one, even
    // when HOME is usable.
    for (const auto& [runtime, want] : {std::pair<Env, std::filesystem::path>{"/run/u", "/run/u"},
                                        {"run/u", ""},
                                        {"", ""},
                                        {std::nullopt, ""}})
    {
        ScopedEnv env("XDG_RUNTIME_DIR", runtime);
        EXPECT_EQ(RuntimeFolder(), want) << runtime.value_or("(unset)");
    }
}

} // namespace
} // namespace tavrin::files
