// SPDX-License-Identifier: GPL-3.0-or-later
// Test helpers: a fresh temporary folder, a setting or an environment variable changed for one
// scope, open descriptors.
#pragma once

#include "device/device_ref.h"
#include "settings/settings.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::testing
{

// A fresh folder made with mkdtemp; removed with its contents on destruction.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Overrides a setting for the lifetime of the object.
class ScopedSetting
{
public:
    ScopedSetting(const settings::Setting& setting, std::string value) : m_setting(setting)
    {
        settings::SetOverride(m_setting, std::move(value));
    }
    ~ScopedSetting() { settings::ClearOverride(m_setting); }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    const settings::Setting& m_setting;
};

// Sets (or with nullopt unsets) an environment variable for the lifetime of the object.
class ScopedEnv
{
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// The settings' device target with a shorter erase poll pause, for an emulator that erases at
// once.
inline device::DeviceTarget TargetWithErasePoll(std::chrono::milliseconds pause)
{
    device::DeviceTarget target = device::DefaultTarget();
    target.options.erasePoll = pause;
    return target;
}

// Number of file descriptors the process has open.
std::size_t CountOpenFds();
// Waits until the process has exactly `expected` descriptors open. A peer served by a thread of
// the test closes its side of a connection only once it sees the hang-up, so a count taken at
// once can still include it; a real leak never returns to the count.
bool WaitForOpenFds(std::size_t expected,
                    std::chrono::milliseconds timeout = std::chrono::seconds(3));

} // namespace tavrin::testing
