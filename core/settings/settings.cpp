// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/settings.h"

#include "files/fd_io.h"
#include "files/user_folders.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrin::settings
{

namespace
{

// Finds a setting's value by trying its sources in turn, with Resolve walking the chain and the
// typed getters built on it through Lookup. Environment and file values of number settings are
// range-checked on the way in, so a bad one falls through to the next source; an override is
// checked only by the numeric getters. The environment is read afresh on each lookup, while the
// parsed file is cached per path. Overrides, file cache and the record of told environment values
// each have their own mutex.
std::mutex g_overrideMutex;
std::map<std::string, std::string, std::less<>> g_overrides;

std::string_view Trim(std::string_view s)
{
    // The '\r' lets a file with CRLF line ends parse like one with plain newlines.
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
    // O_NOCTTY keeps a terminal device at this path from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // A file that cannot be opened counts as empty without a warning, since having no settings
    // file is normal.
    if (fd < 0)
        return {};
    std::string text;
    struct stat st
    {
    };
    const char* problem = nullptr;
    // Asks the open descriptor, not the path, so the answer is about the very file that is read
    // below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        problem = "not a regular file";
    else if (static_cast<std::uintmax_t>(st.st_size) > kMaxSettingsFileBytes)
        problem = "larger than 64 KiB";
    if (problem == nullptr)
    {
        // One byte more than allowed tells a file that grew after the size was looked at.
        std::vector<std::uint8_t> bytes(kMaxSettingsFileBytes + 1);
        // A count of 65536 is still accepted; 65537 means the file is too large.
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
// Map nodes do not move on insertion, so a reference from ParsedSettingsFile holds until
// ForgetSettingsFile clears the map.
std::map<std::filesystem::path, SettingsFileText> g_fileValues;

// The file as parsed, read once per path; its problems are told on standard error when it is
// read. The caller holds g_fileMutex.
const SettingsFileText& ParsedSettingsFile(const std::filesystem::path& path)
{
    auto it = g_fileValues.find(path);
    if (it != g_fileValues.end())
        return it->second;
    // A missing file is cached too, as empty text, so one created later is noticed only after
    // ForgetSettingsFile.
    it = g_fileValues.emplace(path, ParseSettingsFile(ReadSettingsFile(path))).first;
    for (const SettingsFileProblem& p : it->second.problems)
        std::fprintf(stderr, "tavrin: %s:%zu: %s\n", path.c_str(), p.line, p.what.c_str());
    return it->second;
}

std::optional<std::string> FromFile(std::string_view key)
{
    const std::filesystem::path path = SettingsFilePath();
    if (path.empty())
        return std::nullopt;
    // Held until the value is copied out, because values refers into the shared cache.
    std::lock_guard lock(g_fileMutex);
    const auto& values = ParsedSettingsFile(path).values;
    const auto value = values.find(std::string(key));
    // A line such as "device =" counts as not set, so the default applies.
    if (value == values.end() || value->second.empty())
        return std::nullopt;
    return value->second;
}

} // namespace

namespace
{

// The settings whose value is a number, with the range a program accepts.
struct NumberRange
{
    // Matched by address, which works because the settings are inline constants with one address
    // in the whole program. A copy of a Setting would match no row and go unchecked.
    const Setting* setting;
    std::uint32_t minValue;
    std::uint32_t maxValue;
};
// A number setting without a row here is treated as plain text by RangeProblem, so bad values of
// it would not be told or skipped.
const NumberRange kNumberSettings[] = {
    {&kReadTimeoutMs, kMinReadTimeoutMs, kMaxReadTimeoutMs},
    {&kDebug, 0, 1},
    {&kErasePollMs, kMinErasePollMs, kMaxErasePollMs},
    {&kWriteChangedOnly, 0, 1},
    {&kSramBackup, 0, 1},
};

bool IsDecimal(std::string_view text)
{
    // Nine digits give at most 999999999, which fits 32 bits, so the std::stoul in RangeProblem
    // cannot throw. Leading zeros count towards the nine.
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Why a number setting cannot take this value; nullopt when it can, and for other settings.
std::optional<std::string> RangeProblem(const Setting& setting, const std::string& value)
{
    for (const NumberRange& range : kNumberSettings)
    {
        if (range.setting != &setting)
            continue;
        const bool decimal = IsDecimal(value);
        const std::uint32_t n = decimal ? static_cast<std::uint32_t>(std::stoul(value)) : 0;
        // For erase_poll_ms, "abc" fails as not decimal and "0" fails as below 1; both get the
        // same text, naming the range 1 to 1000.
        if (!decimal || n < range.minValue || n > range.maxValue)
            return "\"" + value + "\" is not a number from " + std::to_string(range.minValue) +
                   " to " + std::to_string(range.maxValue);
    }
    return std::nullopt;
}

std::mutex g_envMutex;
// The variable=value texts already told on standard error.
std::set<std::string> g_toldEnv;

// The environment's value of a setting, or nullopt when it is unset, empty, or one its setting
// cannot take (then problem says why and it is told on standard error, once per value).
std::optional<std::string> FromEnvironment(const Setting& setting, std::string* problem = nullptr)
{
    const std::string variable(setting.envVar);
    auto value = NonEmptyEnv(variable.c_str());
    if (!value)
        return std::nullopt;
    const auto why = RangeProblem(setting, *value);
    if (!why)
        return value;
    const std::string text = variable + ": " + *why + "; it is not used";
    {
        std::lock_guard lock(g_envMutex);
        if (g_toldEnv.insert(variable + "=" + *value).second)
            std::fprintf(stderr, "tavrin: %s\n", text.c_str());
    }
    // Cuts the variable's name and the ": " after it, as SettingsEnvProblem carries the name in
    // its own field.
    if (problem != nullptr)
        *problem = text.substr(variable.size() + 2);
    return std::nullopt;
}

// The value part of a line, or why it cannot be used.
std::optional<std::string> LineValue(std::string_view raw, std::string& problem)
{
    std::string_view text = Trim(raw);
    std::string value;
    if (text.starts_with('"'))
    {
        // There are no escapes: the next quote ends the value. The line part "a # b" # note, with
        // its quotes, gives a # b, and a "~/" between quotes is not expanded.
        const auto close = text.find('"', 1);
        if (close == std::string_view::npos)
        {
            problem = "no closing quote";
            return std::nullopt;
        }
        value = std::string(text.substr(1, close - 1));
        const std::string_view rest = Trim(text.substr(close + 1));
        if (!rest.empty() && !rest.starts_with('#'))
        {
            problem = "text after the closing quote";
            return std::nullopt;
        }
        return value;
    }
    // A '#' that follows a blank starts a comment; one inside a word is part of the value.
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // In a#b #c the first '#' follows a letter and stays, the second follows a blank, so the
        // value is a#b. With i == 0 the whole value is a comment and the result is empty.
        if (text[i] == '#' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t'))
        {
            text = Trim(text.substr(0, i));
            break;
        }
    }
    value = std::string(text);
    // A lone "~" or "~name/" is kept as written.
    if (value.starts_with("~/"))
    {
        const std::filesystem::path home = files::HomeFolder();
        if (home.empty())
        {
            problem = "no home folder for \"~/\"";
            return std::nullopt;
        }
        // Both characters are cut, since joining a path that starts with '/' would replace the
        // home folder instead of extending it.
        value = (home / value.substr(2)).string();
    }
    return value;
}

} // namespace

SettingsFileText ParseSettingsFile(std::string_view text)
{
    SettingsFileText result;
    std::size_t number = 0;
    while (!text.empty())
    {
        // Counted before blank lines and comments are skipped, so the numbers match those of a
        // text editor.
        ++number;
        const auto end = text.find('\n');
        // On a last line without a newline, end is npos: substr then takes all that is left, and
        // the next statement empties text to end the loop.
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        auto problem = [&](std::string what) {
            result.problems.push_back({number, std::move(what)});
        };
        if (line.front() == '[')
        {
            problem("sections are not used: " + std::string(line));
            continue;
        }
        // Splits at the first '=', so a value may contain more of them.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
        {
            problem("not a \"key = value\" line: " + std::string(line));
            continue;
        }
        const std::string key(Trim(line.substr(0, eq)));
        if (key.empty())
        {
            problem("no key before '='");
            continue;
        }
        const auto known = std::find_if(kAllSettings.begin(), kAllSettings.end(),
                                        [&](const Setting* s) { return s->key == key; });
        // An unknown key is told but not skipped: its value is still parsed and stored in the
        // result.
        if (known == kAllSettings.end())
            problem("unknown setting \"" + key + "\"");
        std::string why;
        std::optional<std::string> value = LineValue(line.substr(eq + 1), why);
        if (!value)
        {
            problem(key + ": " + why);
            continue;
        }
        // An empty value is not range-checked, because FromFile treats it as not set.
        if (known != kAllSettings.end() && !value->empty())
        {
            if (const auto range = RangeProblem(**known, *value))
            {
                problem(key + ": " + *range + "; the line is not used");
                value.reset();
            }
        }
        // A refused line leaves an earlier one in force: erase_poll_ms = 50 followed by
        // erase_poll_ms = 0 keeps 50. An empty later value does replace it, which puts the default
        // back.
        if (value)
            result.values[key] = std::move(*value);
    }
    return result;
}

std::map<std::string, std::string> ParseSettingsText(std::string_view text)
{
    return ParseSettingsFile(text).values;
}

std::vector<SettingsFileProblem> SettingsFileProblems()
{
    const std::filesystem::path path = SettingsFilePath();
    if (path.empty())
        return {};
    std::lock_guard lock(g_fileMutex);
    return ParsedSettingsFile(path).problems;
}

std::vector<SettingsEnvProblem> EnvironmentProblems()
{
    std::vector<SettingsEnvProblem> problems;
    for (const Setting* setting : kAllSettings)
    {
        std::string why;
        // FromEnvironment also returns nullopt for an unset variable, but then leaves why empty;
        // only a refused value fills it.
        if (!FromEnvironment(*setting, &why) && !why.empty())
            problems.push_back({std::string(setting->envVar), std::move(why)});
    }
    return problems;
}

std::filesystem::path SettingsFilePath()
{
    const std::filesystem::path base = files::ConfigHome();
    // An empty base is passed on as it is, because appending to it would give a path relative to
    // the working directory.
    return base.empty() ? base : base / "tavrin" / "settings.conf";
}

std::pair<std::string, SettingSource> Resolve(const Setting& setting)
{
    {
        // The inner scope releases this lock before the environment and the file are read.
        std::lock_guard lock(g_overrideMutex);
        const auto it = g_overrides.find(setting.key);
        if (it != g_overrides.end())
        {
            // Reported as Default, which is how an empty override hides the other sources and
            // makes Lookup return nullopt.
            if (it->second.empty())
                return {std::string(setting.defaultValue), SettingSource::Default};
            return {it->second, SettingSource::Override};
        }
    }
    if (auto env = FromEnvironment(setting))
        return {*env, SettingSource::Environment};
    if (auto file = FromFile(setting.key))
        return {*file, SettingSource::File};
    return {std::string(setting.defaultValue), SettingSource::Default};
}

std::optional<std::string> Lookup(const Setting& setting)
{
    auto [value, source] = Resolve(setting);
    // Tests the source, not the text, so a setting with a default such as 5000 still gives nullopt
    // when nothing sets it.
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
    // The whole text must be consumed, so "80ms" is refused, as are signs and leading blanks;
    // 4294967296 overflows and sets ec.
    if (ec != std::errc{} || ptr != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::uint32_t GetUnsigned(const Setting& setting, std::uint32_t minValue, std::uint32_t maxValue)
{
    if (auto text = Lookup(setting))
    {
        // A bad override ends at the default, not at the environment or the file: read_timeout_ms
        // overridden with "0" gives 5000.
        if (auto value = ParseUnsigned(*text); value && *value >= minValue && *value <= maxValue)
            return *value;
    }
    // minValue stands in when the setting has no numeric default.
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
    // Unlike GetUnsigned, a bad value is an error here. An override of "0" for erase_poll_ms
    // fails, while "0" in its environment variable was already passed over by Resolve and causes
    // no error.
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
    // The next lookup reads the file again and tells its problems again.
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
    // Removing the entry lets the environment and the file count again, which storing an empty
    // value would not do.
    const auto it = g_overrides.find(setting.key);
    if (it != g_overrides.end())
        g_overrides.erase(it);
}

} // namespace tavrin::settings
