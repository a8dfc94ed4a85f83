// Test helpers: a fresh temporary folder, a setting overridden for one scope, open descriptors.
#pragma once

#include "settings/settings.h"

#include <cstddef>
#include <filesystem>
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

// Number of file descriptors the process has open.
std::size_t CountOpenFds();

} // namespace tavrin::testing
