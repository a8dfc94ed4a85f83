// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into every test program: before anything else runs, the user's settings variables are
// removed and HOME and the XDG homes point into a fresh folder of this process, so no test
// reads the user's settings file, home or device folder (a TAVRIN_DEVICE_DIR set in the user's
// shell once made the settings tests fail). The folder goes when the process ends.
#include "settings/settings.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{

// Plain storage: this runs before the program's static objects are made, so a std::string here
// would be constructed again over the value set below (and its buffer lost).
char g_home[4096] = {};
pid_t g_owner = 0;

void RemoveHome()
{
    // A forked child that exits normally must not take its parent's folder.
    if (g_home[0] != '\0' && ::getpid() == g_owner)
    {
        std::error_code ec;
        std::filesystem::remove_all(g_home, ec);
    }
}

__attribute__((constructor(101))) void CleanEnvironment()
{
    for (const tavrin::settings::Setting* setting : tavrin::settings::kAllSettings)
        ::unsetenv(std::string(setting->envVar).c_str());

    std::error_code ec;
    std::string pattern =
        (std::filesystem::temp_directory_path(ec) / "tavrin-home-XXXXXX").string();
    if (ec || ::mkdtemp(pattern.data()) == nullptr)
        std::abort(); // a test must never fall back to the user's own folders
    if (pattern.size() >= sizeof g_home)
        std::abort();
    pattern.copy(g_home, pattern.size());
    const std::string home = pattern;
    g_owner = ::getpid();
    std::atexit(RemoveHome);

    ::setenv("HOME", home.c_str(), 1);
    for (const char* sub : {"config", "data", "cache", "state", "run"})
        std::filesystem::create_directory(std::filesystem::path(home) / sub, ec);
    std::filesystem::permissions(std::filesystem::path(home) / "run",
                                 std::filesystem::perms::owner_all, ec);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
}

} // namespace
