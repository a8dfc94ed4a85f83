// SPDX-License-Identifier: GPL-3.0-or-later
// Running programs inside tavrin-emu-usb from a test: a private home and an empty socket bus
// for each test, short time-outs, and the built programs' paths.
#pragma once

#include "support/file_bytes.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrin::testing
{

using Bytes = std::vector<std::uint8_t>;

inline const std::string kEmuUsb = TAVRIN_EMU_USB;
inline const std::string kCli = TAVRIN_CLI;

class UsbTestbedRun : public ::testing::Test
{
protected:
    const std::filesystem::path& Home() const { return m_dir.Path(); }
    // The socket bus root; no test starts anything there unless it says so.
    std::filesystem::path Bus() const { return Home() / "bus"; }

    // The environment of every program a test runs: nothing from the user's own.
    std::string Env() const
    {
        const std::string home = Home().string();
        return "env -u TAVRIN_DEVICE -u TAVRIN_USB_IDS -u TAVRIN_DEBUG HOME=" + home +
               " XDG_CONFIG_HOME=" + home + "/config XDG_DATA_HOME=" + home +
               "/data XDG_RUNTIME_DIR=" + home + "/run TAVRIN_DEVICE_DIR=" + Bus().string() +
               " TAVRIN_READ_TIMEOUT_MS=" + std::to_string(m_readTimeoutMs) +
               " TAVRIN_ERASE_POLL_MS=10 TAVRIN_SRAM_BACKUP_DIR=" + home + "/backups ";
    }

    static std::string Tavrin(const std::string& args) { return kCli + " " + args; }
    static std::string Sample(const std::string& kind)
    {
        return TAVRIN_BINARY_DIR "/samples/" + kind + "-sample.smc";
    }

    // COMMAND inside a testbed made with options; bounded, so that a hang fails the test.
    ProgramRun Usb(const std::string& options, const std::string& command) const
    {
        return RunProgram(Env() + "timeout 120 " + kEmuUsb + " " + options + " -- " + command);
    }

    void SetReadTimeoutMs(int ms) { m_readTimeoutMs = ms; }

private:
    TempDir m_dir;
    int m_readTimeoutMs = 1000;
};

} // namespace tavrin::testing
