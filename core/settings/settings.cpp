// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings.h"

#include "files/fd_io.h"
#include "files/user_folders.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrin::settings
{

namespace
{

std::mutex g_overrideMutex;
std::map<std::string, std::string, std::less<>> g_overrides;

std::string_view Trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

std::optional<std::string> NonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

// The settings file's text, or why it was not used. Opened without blocking (a FIFO must not
// hang the program) and read only when it is a regular file of bounded size.
std::string ReadSettingsFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    std::string text;
    struct stat st
    {
    };
    const char* problem = nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        problem = "not a regular file";
    else if (static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsFileBytes)
        problem = "larger than 64 KiB";
    if (problem == nullptr)
    {
        // One byte more than allowed tells a file that grew after the size was looked at.
        std::vector<std::uint8_t> bytes(kMaxSettingsFileBytes + 1);
        const ssize_t n = files::ReadFull(fd, bytes);
        if (n < 0)
            problem = "unreadable";
        else if (static_cast<std::size_t>(n) > kMaxSettingsFileBytes)
            problem = "larger than 64 KiB";
        else
            text.assign(bytes.begin(), bytes.begin() + n);
    }
    ::close(fd);
    if (problem != nullptr)
    {
        std::fprintf(stderr, "tavrin: settings file %s is %s; it is not used\n", path.c_str(),
                     problem);
        return {};
    }
    return text;
}

std::mutex g_fileMutex;
std::map<std::filesystem::path, std::map<std::string, std::string>> g_fileValues;

std::optional<std::string> FromFile(std::string_view key)
{
    const std::filesystem::path path = SettingsFilePath();
    if (path.empty())
        return std::nullopt;
    std::lock_guard lock(g_fileMutex);
    auto it = g_fileValues.find(path);
    if (it == g_fileValues.end())
        it = g_fileValues.emplace(path, ParseSettingsText(ReadSettingsFile(path))).first;
    const auto value = it->second.find(std::string(key));
    if (value == it->second.end() || value->second.empty())
        return std::nullopt;
    return value->second;
}

} // namespace

std::map<std::string, std::string> ParseSettingsText(std::string_view text)
{
    std::map<std::string, std::string> values;
    while (!text.empty())
    {
        const auto end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = Trim(line.substr(0, eq));
        if (key.empty())
            continue;
        values[std::string(key)] = std::string(Trim(line.substr(eq + 1)));
    }
    return values;
}

std::filesystem::path SettingsFilePath()
{
    const std::filesystem::path base = files::ConfigHome();
    return base.empty() ? base : base / "tavrin" / "settings.conf";
}

std::pair<std::string, SettingSource> Resolve(const Setting& setting)
{
    {
        std::lock_guard lock(g_overrideMutex);
        const auto it = g_overrides.find(setting.key);
        if (it != g_overrides.end())
        {
            if (it->second.empty())
                return {std::string(setting.defaultValue), SettingSource::Default};
            return {it->second, SettingSource::Override};
        }
    }
    if (auto env = NonEmptyEnv(std::string(setting.envVar).c_str()))
        return {*env, SettingSource::Environment};
    if (auto file = FromFile(setting.key))
        return {*file, SettingSource::File};
    return {std::string(setting.defaultValue), SettingSource::Default};
}

std::optional<std::string> Lookup(const Setting& setting)
{
    auto [value, source] = Resolve(setting);
    if (source == SettingSource::Default)
        return std::nullopt;
    return value;
}

std::string GetString(const Setting& setting)
{
    if (auto value = Lookup(setting))
        return *value;
    return std::string(setting.defaultValue);
}

static std::optional<std::uint32_t> ParseUnsigned(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::uint32_t GetUnsigned(const Setting& setting, std::uint32_t minValue, std::uint32_t maxValue)
{
    if (auto text = Lookup(setting))
    {
        if (auto value = ParseUnsigned(*text); value && *value >= minValue && *value <= maxValue)
            return *value;
    }
    return ParseUnsigned(setting.defaultValue).value_or(minValue);
}

std::uint32_t ReadTimeoutMs()
{
    return GetUnsigned(kReadTimeoutMs, kMinReadTimeoutMs, kMaxReadTimeoutMs);
}

std::optional<std::uint32_t> GetCheckedUnsigned(const Setting& setting, std::uint32_t minValue,
                                                std::uint32_t maxValue, std::string& error)
{
    const auto text = Lookup(setting);
    if (!text)
        return ParseUnsigned(setting.defaultValue).value_or(minValue);
    const auto value = ParseUnsigned(*text);
    if (!value || *value < minValue || *value > maxValue)
    {
        error = std::string(setting.key) + ": " + *text + " is outside " +
                std::to_string(minValue) + ".." + std::to_string(maxValue);
        return std::nullopt;
    }
    return value;
}

void ForgetSettingsFile()
{
    std::lock_guard lock(g_fileMutex);
    g_fileValues.clear();
}

void SetOverride(const Setting& setting, std::string value)
{
    std::lock_guard lock(g_overrideMutex);
    g_overrides[std::string(setting.key)] = std::move(value);
}

void ClearOverride(const Setting& setting)
{
    std::lock_guard lock(g_overrideMutex);
    const auto it = g_overrides.find(setting.key);
    if (it != g_overrides.end())
        g_overrides.erase(it);
}

} // namespace tavrin::settings
