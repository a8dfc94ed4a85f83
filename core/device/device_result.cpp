// SPDX-License-Identifier: GPL-3.0-or-later
// Texts of the device results.
#include "device/device_result.h"

#include <cerrno>
#include <cstring>

namespace tavrin::device
{

// Builds device results and turns them into text, with the failure kind choosing both the table
// row and the figures that follow it. The factory functions fill just the fields their kind needs,
// and Text reads those same fields back, so a new kind with figures needs a change on both sides.
// A value without a row gets the table's last one, which makes the order of the table matter.
const DeviceFailureRow& FailureRow(DeviceFailure failure)
{
    for (const auto& row : kDeviceFailureTable)
    {
        if (row.failure == failure)
            return row;
    }
    return kDeviceFailureTable.back();
}

std::string DeviceResult::Text() const
{
    std::string text(FailureRow(failure).text);
    switch (failure)
    {
    case DeviceFailure::NoAnswer:
        return text + " within " + std::to_string(timeoutMs) + " ms";
    case DeviceFailure::ShortAnswer:
        return text + ": " + std::to_string(got) + " of " + std::to_string(wanted) + " bytes";
    case DeviceFailure::UnexpectedAnswer:
        return text + ": " + std::to_string(got) + " bytes where " + std::to_string(wanted) +
               " were expected";
    default:
        break;
    }
    // The three kinds with figures have returned by now, so their detail is not shown. Busy reads
    // "in use by another program (pid 4242, tavrin)"; others read like "I/O error: lock: No locks
    // available".
    if (!detail.empty())
        text += (failure == DeviceFailure::Busy ? " (" + detail + ")" : ": " + detail);
    return text;
}

DeviceResult DeviceResult::Fail(DeviceFailure failure, std::string detail)
{
    DeviceResult result;
    result.failure = failure;
    result.detail = std::move(detail);
    return result;
}

DeviceResult DeviceResult::NoAnswerWithin(std::chrono::milliseconds timeout)
{
    DeviceResult result;
    result.failure = DeviceFailure::NoAnswer;
    result.timeoutMs = static_cast<std::uint32_t>(timeout.count());
    return result;
}

DeviceResult DeviceResult::WrongLength(std::size_t got, std::size_t wanted)
{
    DeviceResult result;
    // Meant for lengths that differ: equal ones would come out as ShortAnswer.
    result.failure = got > wanted ? DeviceFailure::UnexpectedAnswer : DeviceFailure::ShortAnswer;
    result.got = got;
    result.wanted = wanted;
    return result;
}

DeviceResult DeviceResult::FromErrno(int error, std::string_view what)
{
    std::string words(what);
    if (!words.empty())
        words += ": ";
    words += std::strerror(error);
    switch (error)
    {
    case EACCES:
    case EPERM:
        return Fail(DeviceFailure::Permission, std::move(words));
    case ENOENT:
    case ENOTDIR:
    case ECONNREFUSED:
        return Fail(DeviceFailure::NotFound, std::move(words));
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
    case ENODEV:
        // The words built above are dropped here, so the text is just "device gone".
        return Fail(DeviceFailure::DeviceGone);
    default:
        return Fail(DeviceFailure::IoError, std::move(words));
    }
}

} // namespace tavrin::device
