// SPDX-License-Identifier: GPL-3.0-or-later
// The controls of the QIRO dialog as data: id, kind, text, state at start and the start switch
// that enables each one. The dialog builds itself from this table and asks IsControlEnabled, so
// a test can check every control's enabling without a display.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::qiro
{

// Control ids, kept as the console has always numbered them.
enum ControlId : int
{
    IDOK = 1,
    IDCANCEL = 2,
    IDC_ROM_READY = 1000,
    IDC_SEC_ERASE = 1001,
    IDC_SEC_WRITE = 1002,
    IDC_ANSWER = 1003,
    IDC_SEC_READ = 1004,
    IDC_SEC_PUT_NAME = 1005,
    IDC_SEC_GET_NAME = 1006,
    IDC_SEC_RWRITE = 1008,
    IDC_SEC_RREAD = 1009,
    IDC_FIRMWARE_A = 1010,
    IDC_BOOTLOAD = 1011,
    IDC_SEC_DEVID = 1012,
    IDC_INC_POINTER = 1013,
    IDC_SET_POINTER = 1014,
    IDC_ERASE = 1015,
    IDC_DOWNLOAD = 1016,
    IDC_UPLOAD = 1017,
    IDC_SET_HI_LO = 1018,
    IDC_TEST = 1019,
    IDC_POINTER = 1021,
    IDC_MODE_LIST = 1022,
    IDC_READ_SRAM_INTO_FILE = 1023,
    // The About entry: the system-menu command the console has always used.
    IDM_ABOUTBOX = 0x0010,
};

enum class ControlKind
{
    Button,
    PointerBox, // one line, at most kPointerBoxMaxChars characters
    ModeList,   // drop-down list of kModeList
    CheckBox,
    AnswerBox, // read-only, several lines, vertical scroll bar
};

// Which start switch enables a control that starts disabled.
enum class EnabledBy
{
    Always,    // enabled from the start
    Debug,     // "/_TRACE_" or "/_WIDETRACE_"
    FullDebug, // "/_WIDETRACE_" only
    Never,
};

struct ControlRow
{
    ControlId id;
    ControlKind kind;
    std::string_view text;
    EnabledBy enabledBy;
};

// In the order the console lists them.
inline constexpr std::array<ControlRow, 24> kControls{{
    {IDC_ROM_READY, ControlKind::Button, "ROM_READY", EnabledBy::Always},
    {IDC_SEC_ERASE, ControlKind::Button, "SEC_ERASE", EnabledBy::FullDebug},
    {IDC_SEC_WRITE, ControlKind::Button, "SEC_WRITE", EnabledBy::FullDebug},
    {IDC_SEC_READ, ControlKind::Button, "SEC_READ", EnabledBy::Always},
    {IDC_SEC_PUT_NAME, ControlKind::Button, "SEC_PUT_NAME", EnabledBy::Never},
    {IDC_SEC_GET_NAME, ControlKind::Button, "SEC_GET_NAME", EnabledBy::Never},
    {IDC_SEC_RWRITE, ControlKind::Button, "SEC_RWRITE", EnabledBy::Never},
    {IDC_SEC_RREAD, ControlKind::Button, "SEC_RREAD", EnabledBy::Always},
    {IDC_FIRMWARE_A, ControlKind::Button, "FirmwareA", EnabledBy::Never},
    {IDC_BOOTLOAD, ControlKind::Button, "BOOTLOAD", EnabledBy::Debug},
    {IDC_SEC_DEVID, ControlKind::Button, "SEC_DEVID", EnabledBy::Always},
    {IDC_INC_POINTER, ControlKind::Button, "IncPointer", EnabledBy::Always},
    {IDC_SET_POINTER, ControlKind::Button, "SetPointer", EnabledBy::Always},
    {IDC_ERASE, ControlKind::Button, "Erase", EnabledBy::FullDebug},
    {IDC_DOWNLOAD, ControlKind::Button, "Download", EnabledBy::FullDebug},
    {IDC_UPLOAD, ControlKind::Button, "Upload", EnabledBy::FullDebug},
    {IDC_SET_HI_LO, ControlKind::Button, "SetHiLo", EnabledBy::FullDebug},
    {IDC_TEST, ControlKind::Button, "Test", EnabledBy::Never},
    {IDC_POINTER, ControlKind::PointerBox, "", EnabledBy::Always},
    {IDC_MODE_LIST, ControlKind::ModeList, "", EnabledBy::Never},
    {IDC_READ_SRAM_INTO_FILE, ControlKind::CheckBox, "Read SRAM into file", EnabledBy::Always},
    {IDC_ANSWER, ControlKind::AnswerBox, "", EnabledBy::Always},
    {IDOK, ControlKind::Button, "OK", EnabledBy::Always},
    {IDCANCEL, ControlKind::Button, "Cancel", EnabledBy::Always},
}};

inline constexpr std::array<std::string_view, 5> kModeList{"HIROM", "LOROM", "LOPOS", "HIPOS",
                                                           "READSTATE"};
inline constexpr std::size_t kPointerBoxMaxChars = 8;
inline constexpr std::string_view kAnswerLabel = "Received answer:";
// What a screen reader calls the pointer box, which has no label on screen.
inline constexpr std::string_view kPointerBoxName = "Address pointer";
inline constexpr std::string_view kAboutMenuText = "&About QIRO...";
inline constexpr std::string_view kDialogTitle = "QIRO";

// How the console was started.
enum class StartMode
{
    Normal,
    Debug,     // command line starts with "/_TRACE_"
    FullDebug, // command line starts with "/_WIDETRACE_"
};

inline constexpr std::string_view kDebugSwitch = "/_TRACE_";
inline constexpr std::string_view kFullDebugSwitch = "/_WIDETRACE_";

// The command line as one text: the arguments after the program name, joined by blanks.
std::string JoinCommandLine(std::span<const std::string> arguments);
// The switches count only at the very start of the command line.
StartMode ParseStartMode(std::string_view commandLine);

const ControlRow* FindControl(int id);
bool IsControlEnabled(const ControlRow& control, StartMode mode);

} // namespace tavrin::qiro
