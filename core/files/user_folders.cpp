// SPDX-License-Identifier: GPL-3.0-or-later
// The user's home and XDG folders.
#include "files/user_folders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tavrin::files
{

namespace
{

// Works out the user's folders from environment variables, with the password database behind the
// home. The data and configuration homes build on the home when their own variable is unusable.
// Nothing is cached or created.
bool IsAbsolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

std::filesystem::path XdgHome(const char* variable, const char* underHome)
{
    if (const char* value = std::getenv(variable); IsAbsolute(value))
        return value;
    // An empty home is passed on as it is; joined with ".config" it would become a relative path.
    const std::filesystem::path home = HomeFolder();
    return home.empty() ? home : home / underHome;
}

} // namespace

std::filesystem::path HomeFolder()
{
    if (const char* home = std::getenv("HOME"); IsAbsolute(home))
        return home;
    // getpwuid_r: other threads may look users up at the same time.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing user also returns 0, so `found` must be tested. The returned path copies pw_dir,
    // which points into the local buffer.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && IsAbsolute(found->pw_dir))
        return found->pw_dir;
    return {};
}

std::filesystem::path DataHome()
{
    return XdgHome("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path ConfigHome()
{
    return XdgHome("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path RuntimeFolder()
{
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); IsAbsolute(value))
        return value;
    return {};
}

} // namespace tavrin::files
