// SPDX-License-Identifier: GPL-3.0-or-later
// The documented settings of the tool set. A setting is looked up in this order:
//   1. an override set by the program itself (e.g. the CLI's --device option),
//   2. its environment variable,
//   3. its key in the settings file ($XDG_CONFIG_HOME/tavrin/settings.conf, which is
//      ~/.config/tavrin/settings.conf when XDG_CONFIG_HOME is not set), read once,
//   4. its default.
// docs/device-bus.md lists them for users.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::settings
{

struct Setting
{
    std::string_view key;          // name in the settings file
    std::string_view envVar;       // environment variable
    std::string_view defaultValue; // empty: no default
    std::string_view summary;      // one line for users
};

// Root folder of the socket device bus; empty means $XDG_RUNTIME_DIR/tavrin, else
// /tmp/tavrin-<uid>.
inline constexpr Setting kDeviceDir{"device_dir", "TAVRIN_DEVICE_DIR", "",
                                    "root folder of the socket device bus"};
// How long a read from the device may take before it counts as failed. A silent device must
// give a failed command, never a hung program; 5 s is far above any reply of a working device.
inline constexpr Setting kReadTimeoutMs{"read_timeout_ms", "TAVRIN_READ_TIMEOUT_MS", "5000",
                                        "time-out of every device read, in milliseconds"};
// Device interface path to use instead of the first device found (the CLI's --device).
inline constexpr Setting kDevicePath{"device", "TAVRIN_DEVICE", "",
                                     "device to use instead of the first found: a device folder, "
                                     "its name in the device root or a USB path (usb:1-4.2)"};
// USB ids of the device for the libusb bus: vendor:product pairs in hexadecimal as lsusb shows
// them ("1234:abcd"), several separated by commas. Empty: the USB bus looks for nothing; there is
// no built-in guess at the device's ids.
inline constexpr Setting kUsbIds{"usb_ids", "TAVRIN_USB_IDS", "",
                                 "USB ids (vendor:product, hexadecimal) of the device"};
// "1" prints debug lines on stderr: every USB bus failure with libusb's name for it.
inline constexpr Setting kDebug{"debug", "TAVRIN_DEBUG", "0",
                                "1 prints debug lines (USB bus failures) on stderr"};

// The pause between the status polls of a sector erase, 1 to 1000 ms. The device needs about
// 0.8 s per 64 KiB sector, so the default costs nothing there; an emulator at instant timing is
// done at once and only waits for the first poll, which a smaller value shortens. The wait
// itself is bounded by time (about 8 s a sector), not by the number of polls.
inline constexpr Setting kErasePollMs{
    "erase_poll_ms", "TAVRIN_ERASE_POLL_MS", "80",
    "pause between the status polls of a sector erase, in milliseconds"};
// 1: a content write reads the flash first and erases and writes only what differs; 0: every
// sector below the content length is erased and every packet written.
inline constexpr Setting kWriteChangedOnly{
    "write_changed_only", "TAVRIN_WRITE_CHANGED_ONLY", "1",
    "1 erases and writes only the flash sectors and packets that differ, 0 all of them"};
// Empty: $XDG_DATA_HOME/tavrin/sram-backups, that is ~/.local/share/tavrin/sram-backups.
inline constexpr Setting kSramBackupDir{
    "sram_backup_dir", "TAVRIN_SRAM_BACKUP_DIR", "",
    "folder of the Save RAM backups taken before a content write"};
// "0" skips the whole-Save-RAM backup that tavrin write and Quorvel's Write take first.
inline constexpr Setting kSramBackup{"sram_backup", "TAVRIN_SRAM_BACKUP", "1",
                                     "0 skips the Save RAM backup taken before a content write"};
// QIRO's Save RAM dump and sample files; empty: temp2.bin and qiro-sample.srm in the home folder.
inline constexpr Setting kQiroDumpFile{
    "qiro_dump_file", "TAVRIN_QIRO_DUMP_FILE", "",
    "file QIRO dumps the Save RAM into (default: temp2.bin in the home folder)"};
inline constexpr Setting kQiroSampleFile{
    "qiro_sample_file", "TAVRIN_QIRO_SAMPLE_FILE", "",
    "Save RAM file QIRO's SEC_RWRITE sends (default: qiro-sample.srm in the home folder)"};

// The default of a number setting as a number (0 when it has none).
constexpr std::uint32_t DefaultNumber(const Setting& setting)
{
    std::uint32_t value = 0;
    for (const char c : setting.defaultValue)
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    return value;
}

// Every setting of the tool set, in the order `tavrin settings` lists them.
inline constexpr std::array<const Setting*, 11> kAllSettings{
    &kDeviceDir,  &kReadTimeoutMs, &kDevicePath,       &kUsbIds,
    &kDebug,      &kErasePollMs,   &kWriteChangedOnly, &kSramBackupDir,
    &kSramBackup, &kQiroDumpFile,  &kQiroSampleFile};

// Where a setting's value came from.
enum class SettingSource
{
    Override,
    Environment,
    File,
    Default,
};

// The setting's value and where it came from; an empty value with Default when nothing sets it
// and it has no default.
std::pair<std::string, SettingSource> Resolve(const Setting& setting);

// Bounds of the read time-out setting; a value outside them gives the default.
inline constexpr std::uint32_t kMinReadTimeoutMs = 1;
inline constexpr std::uint32_t kMaxReadTimeoutMs = 600000;
// Bounds of the erase poll pause.
inline constexpr std::uint32_t kMinErasePollMs = 1;
inline constexpr std::uint32_t kMaxErasePollMs = 1000;

// A line of the settings file that is not used as it stands.
struct SettingsFileProblem
{
    std::size_t line; // from 1
    std::string what;
};

struct SettingsFileText
{
    std::map<std::string, std::string> values; // the lines in force; a later line wins
    std::vector<SettingsFileProblem> problems;
};

// Parses settings-file text (docs/settings.md): "key = value" lines; blank lines and lines whose
// first character is '#' are comments; a '#' after a blank ends a value; a value in double
// quotes is taken as it is between them; a leading "~/" is the home folder. Every line that is
// not used as written is a problem: no '=', a [section], an unknown key, an unclosed quote, a
// number setting's value outside its range (that line is not used, so the default stays).
SettingsFileText ParseSettingsFile(std::string_view text);
// The values of ParseSettingsFile.
std::map<std::string, std::string> ParseSettingsText(std::string_view text);
// The problems of the settings file in force (none without one). They are also told on
// standard error, once per process, when a lookup first reads the file.
std::vector<SettingsFileProblem> SettingsFileProblems();

// A setting's environment variable whose value the setting cannot take (a number outside its
// range): it is not used, so the value in force comes from the file or the default.
struct SettingsEnvProblem
{
    std::string variable; // "TAVRIN_ERASE_POLL_MS"
    std::string what;     // "\"abc\" is not a number from 1 to 1000; it is not used"
};
// The variables of the settings whose values are not used, as the environment is now. Each is
// also told on standard error, once per process and value, when a lookup first meets it.
std::vector<SettingsEnvProblem> EnvironmentProblems();

// The settings file's path (it need not exist); empty when the user has no home folder.
std::filesystem::path SettingsFilePath();

// The setting's value from the override, the environment or the file; nullopt when none has
// a non-empty value.
std::optional<std::string> Lookup(const Setting& setting);

// The looked-up value, or the default.
std::string GetString(const Setting& setting);

// The looked-up value as an unsigned decimal number in [minValue, maxValue]; the default when
// the value is missing, not a number or out of range.
std::uint32_t GetUnsigned(const Setting& setting, std::uint32_t minValue, std::uint32_t maxValue);

// The device read time-out in milliseconds.
std::uint32_t ReadTimeoutMs();

// The looked-up value as an unsigned decimal number in [minValue, maxValue], or the default
// when nothing sets it; nullopt when the value is not such a number, and error says so
// ("erase_poll_ms: 0 is outside 1..1000").
std::optional<std::uint32_t> GetCheckedUnsigned(const Setting& setting, std::uint32_t minValue,
                                                std::uint32_t maxValue, std::string& error);

// Largest settings file that is read; a bigger one (or one that is not a regular file) is
// ignored with a warning on standard error.
inline constexpr std::uintmax_t kMaxSettingsFileBytes = 64 * 1024;

// The settings file is read once per process (per path); this forgets what was read, for a
// program or test that changed the file.
void ForgetSettingsFile();

// Program-level overrides (thread-safe). An empty value is kept as an override that hides the
// environment and the file.
void SetOverride(const Setting& setting, std::string value);
void ClearOverride(const Setting& setting);

} // namespace tavrin::settings
