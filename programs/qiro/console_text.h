// SPDX-License-Identifier: GPL-3.0-or-later
// Texts of the QIRO console: the answer box's dumps, the pointer box and the messages. No wx here,
// so the dialog and the tests format through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::qiro
{

// Messages of the console, exactly as the user sees them.
inline constexpr std::string_view kMsgNoDevice = "Can't find \"32/16Ordal\" device!";
// Another program holds the device (the windows' text for it).
inline constexpr std::string_view kMsgDeviceBusy = "Device Busy by another process!";
inline constexpr std::string_view kMsgErrorWriting = "Error writing!";
inline constexpr std::string_view kMsgErrorReading = "Error reading!";
inline constexpr std::string_view kMsgCantOpenDumpFile = "Cant open file!";
inline constexpr std::string_view kMsgCantOpenSampleFile = "Can't open file!";
inline constexpr std::string_view kMsgErrorFileInfo = "Error Get File Info";
inline constexpr std::string_view kMsgWriteOk = "Write OK!";
// The dump file could be created but not written in full (a full disk): it is not kept.
inline constexpr std::string_view kMsgDumpNotWritten = "Error writing file!";
// The backslash and the n are two characters of the text, not a line break.
inline constexpr std::string_view kMsgBootLoader =
    "Process BOOT LOADER!!!-->Device xxOrdalX Detach\\n -->Attach AT90USB DFU";
inline constexpr std::string_view kAboutText = "QIRO Version 1.0";

// Pointer box: parses its text the way the console always has (hexadecimal, leading blanks, a
// sign and a "0x" prefix accepted, stops at the first other character, no digits gives 0, a
// value above 0x7FFFFFFF becomes 0x7FFFFFFF). Negative values wrap into 32 bits.
std::uint32_t ParsePointerText(std::string_view text);
// "%.8X"
std::string FormatPointer(std::uint32_t pointer);

// "0x%.2X " for every byte, in order; empty for no bytes.
std::string FormatByteDump(std::span<const std::uint8_t> bytes);
// "Size:0x%.4X "
std::string FormatSize(std::size_t count);
// "Writen bytes: 0x%.4X "
std::string FormatWrittenBytes(std::size_t count);
// "Last<->New: 0x%.6X "
std::string FormatLastNew(std::uint32_t word);
// "Error AT: 0x%.X, pos 0x%.X, %.2X!=%.2X" (a zero address prints no digits, as it always has)
std::string FormatVerifyError(std::uint32_t address, std::uint32_t position, std::uint8_t fileByte,
                              std::uint8_t deviceByte);
// "Write with errors, numbers of errors: 0x%.8X"
std::string FormatWriteWithErrors(std::uint32_t errors);
// The identity reply as text: firmware and boot loader versions and the name from byte 8.
std::string FormatFirmwareAnswer(std::span<const std::uint8_t> reply);
// A download that stopped before the end: the file the user chose was not written.
std::string FormatDownloadFailed(std::uint32_t address);

} // namespace tavrin::qiro
