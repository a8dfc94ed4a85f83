// SPDX-License-Identifier: GPL-3.0-or-later
// libusb's names of its error codes, as libusb_error_name() gives them.
#pragma once

#include "device/usb/usb_backend.h"

#include <array>
#include <string_view>

namespace tavrin::device::usb
{

// Pairs the listed statuses with their libusb names, in a table fixed at compile time that is
// meant to be searched by status.
struct UsbStatusNameRow
{
    UsbStatus status;
    std::string_view name;
};

// The names are views of string literals, so they stay valid for the whole run. The row count is
// part of the type: a row added without raising 14 does not compile.
inline constexpr std::array<UsbStatusNameRow, 14> kUsbStatusNames{{
    {UsbStatus::Success, "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED"},
    {UsbStatus::Io, "LIBUSB_ERROR_IO"},
    {UsbStatus::InvalidParam, "LIBUSB_ERROR_INVALID_PARAM"},
    {UsbStatus::Access, "LIBUSB_ERROR_ACCESS"},
    {UsbStatus::NoDevice, "LIBUSB_ERROR_NO_DEVICE"},
    {UsbStatus::NotFound, "LIBUSB_ERROR_NOT_FOUND"},
    {UsbStatus::Busy, "LIBUSB_ERROR_BUSY"},
    {UsbStatus::Timeout, "LIBUSB_ERROR_TIMEOUT"},
    {UsbStatus::Overflow, "LIBUSB_ERROR_OVERFLOW"},
    {UsbStatus::Pipe, "LIBUSB_ERROR_PIPE"},
    {UsbStatus::Interrupted, "LIBUSB_ERROR_INTERRUPTED"},
    {UsbStatus::NoMem, "LIBUSB_ERROR_NO_MEM"},
    {UsbStatus::NotSupported, "LIBUSB_ERROR_NOT_SUPPORTED"},
    {UsbStatus::Other, "LIBUSB_ERROR_OTHER"},
}};

} // namespace tavrin::device::usb
