// SPDX-License-Identifier: GPL-3.0-or-later
// The outcome of a device step with its reason: which failure, and the figures that tell it
// (the time waited, the bytes that came, the system's words). Every layer below the command
// names returns one; the command names themselves keep their plain results.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::device
{

enum class DeviceFailure
{
    None,
    NotFound,         // no device, or not the one asked for
    Busy,             // held by another link, session or program
    Permission,       // the system refused access
    NoAnswer,         // nothing came within the time-out
    ShortAnswer,      // fewer bytes than the command needs
    UnexpectedAnswer, // more bytes than the command's reply has: not an answer to it
    DeviceGone,       // the device went away during the step
    IoError,          // any other failed call, with the system's words
    Refused,          // an unsafe device folder or root, with what is wrong
    NotOpen,          // a command on a closed link
};

struct DeviceFailureRow
{
    DeviceFailure failure;
    std::string_view name; // stable, for --json and scripts
    std::string_view text; // for people; details follow in parentheses or after ": "
};

// The one table of failure names and texts.
inline constexpr std::array<DeviceFailureRow, 11> kDeviceFailureTable{{
    {DeviceFailure::None, "ok", "ok"},
    {DeviceFailure::NotFound, "not-found", "no device found"},
    {DeviceFailure::Busy, "busy", "in use by another program"},
    {DeviceFailure::Permission, "permission", "permission denied"},
    {DeviceFailure::NoAnswer, "no-answer", "no answer"},
    {DeviceFailure::ShortAnswer, "short-answer", "short answer"},
    {DeviceFailure::UnexpectedAnswer, "unexpected-answer", "unexpected answer"},
    {DeviceFailure::DeviceGone, "device-gone", "device gone"},
    {DeviceFailure::IoError, "io-error", "I/O error"},
    {DeviceFailure::Refused, "refused", "refused"},
    {DeviceFailure::NotOpen, "not-open", "the link is not open"},
}};

const DeviceFailureRow& FailureRow(DeviceFailure failure);

struct DeviceResult
{
    DeviceFailure failure = DeviceFailure::None;
    std::uint32_t timeoutMs = 0; // NoAnswer
    std::size_t got = 0;         // ShortAnswer, UnexpectedAnswer
    std::size_t wanted = 0;      // ShortAnswer, UnexpectedAnswer
    std::string detail;          // IoError, Permission, Refused, NotFound, Busy: extra words

    bool Ok() const { return failure == DeviceFailure::None; }
    explicit operator bool() const { return Ok(); }
    std::string_view Name() const { return FailureRow(failure).name; }
    // "no answer within 5000 ms", "short answer: 63 of 64 bytes", "unexpected answer: 5 bytes
    // where 2 were expected", "I/O error: Broken pipe".
    std::string Text() const;

    static DeviceResult Success() { return {}; }
    static DeviceResult Fail(DeviceFailure failure, std::string detail = {});
    static DeviceResult NoAnswerWithin(std::chrono::milliseconds timeout);
    // A reply of got bytes where the command's has wanted: short when fewer came, unexpected
    // when more did.
    static DeviceResult WrongLength(std::size_t got, std::size_t wanted);
    // From an errno value: EACCES/EPERM permission, ENOENT not found, EPIPE/ECONNRESET/ENOTCONN
    // device gone, else an I/O error with strerror's words.
    static DeviceResult FromErrno(int error, std::string_view what = {});
};

} // namespace tavrin::device
