// SPDX-License-Identifier: GPL-3.0-or-later
// Saves snapshots of the device state on its own thread, so the bus never waits for the disk.
// Each snapshot carries the model's generation; a later one replaces one not yet written.
#pragma once

#include "emulator/device_model.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavrin::emu
{

class CStateWriter
{
public:
    explicit CStateWriter(std::filesystem::path path);
    // Writes what is still pending, then stops the thread.
    ~CStateWriter();
    CStateWriter(const CStateWriter&) = delete;
    CStateWriter& operator=(const CStateWriter&) = delete;

    void Submit(DeviceState state, std::uint64_t generation);
    // Waits until the file holds this generation or a later one; false with the error of the
    // save that failed.
    bool WaitSaved(std::uint64_t generation, std::string& error);
    // The file already holds this generation (it was just loaded from it).
    void MarkSaved(std::uint64_t generation);

private:
    void Run();

    std::filesystem::path m_path;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<DeviceState> m_pending;
    std::uint64_t m_pendingGeneration = 0;
    std::uint64_t m_savedGeneration = 0;
    bool m_failed = false;
    std::string m_error;
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace tavrin::emu
