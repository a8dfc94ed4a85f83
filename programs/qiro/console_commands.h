// SPDX-License-Identifier: GPL-3.0-or-later
// The QIRO console's buttons as plain code: each one opens the device's pipe pair, sends its
// command, shows the raw answer and closes the pair again. The dialog forwards its button
// events here; what the user sees goes through ConsoleOutput, and every question or message
// box through ConsolePrompts, so tests can answer them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavrin::qiro
{

// The answer box and the pointer box.
class ConsoleOutput
{
public:
    virtual ~ConsoleOutput() = default;
    virtual void ShowAnswer(std::string_view text) = 0; // replaces the answer box's text
    virtual void ShowPointer(std::string_view text) = 0;
};

enum class VerifyChoice
{
    Abort,
    Retry,
    Ignore,
};

// Message boxes and file choosers.
class ConsolePrompts
{
public:
    virtual ~ConsolePrompts() = default;
    virtual void ShowMessage(std::string_view text) = 0;
    // The Abort/Retry/Ignore box of a verify mismatch during Upload.
    virtual VerifyChoice AskVerifyFailure(std::string_view text) = 0;
    // An existing ROM file to upload; nothing when the user cancels.
    virtual std::optional<std::filesystem::path> ChooseUploadFile() = 0;
    // Where to save the download (the user has agreed to replace an existing file).
    virtual std::optional<std::filesystem::path> ChooseDownloadFile() = 0;
};

// Files the console reads and writes on its own (both are settings).
struct ConsoleFiles
{
    std::filesystem::path saveRamDump;   // written by SEC_RREAD with "Read SRAM into file"
    std::filesystem::path saveRamSample; // read by SEC_RWRITE
};

// Status polling of "Erase": a pause between polls and a bound, so a sector that never reports
// ready cannot hold the window for ever.
struct ErasePolling
{
    std::chrono::milliseconds interval{80};
    int limit = 100;
};

class CQiroConsole
{
public:
    CQiroConsole(ConsoleOutput& output, ConsolePrompts& prompts, ConsoleFiles files);

    // The address pointer the single-command buttons use.
    std::uint32_t Pointer() const { return m_pointer; }
    void SetErasePolling(ErasePolling polling) { m_erasePolling = polling; }

    void OnRomReady();
    void OnSecErase();
    void OnSecWrite();
    void OnSecRead();
    // With intoFile, dumps the whole Save RAM into the dump file instead.
    void OnSecRRead(bool intoFile);
    void OnSecDevId();
    void OnBootLoad();
    void OnSetHiLo();
    void OnIncPointer(std::string_view boxText);
    void OnSetPointer(std::string_view boxText);
    void OnErase();
    void OnUpload();
    void OnDownload();
    void OnSecRWrite();
    void OnFirmwareA();
    void OnTest();

private:
    bool Exchange(std::span<const std::uint8_t> packet, std::size_t readSize,
                  std::vector<std::uint8_t>& answer);
    // Sends packet, reads up to readSize bytes and shows them as a byte dump.
    void RunSingleCommand(std::span<const std::uint8_t> packet, std::size_t readSize,
                          bool showSize);
    void DumpSaveRam();

    ConsoleOutput& m_output;
    ConsolePrompts& m_prompts;
    ConsoleFiles m_files;
    ErasePolling m_erasePolling;
    std::uint32_t m_pointer = 0;
};

} // namespace tavrin::qiro
