// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/usb/usb_backend.h"
#include "device/usb/usb_status_table.h"

namespace tavrin::device::usb
{

// Finds the libusb name of a status, or of a raw integer cast to one, by linear search; values
// without a row get LIBUSB_ERROR_OTHER.
std::string_view UsbStatusName(UsbStatus status)
{
    for (const auto& row : kUsbStatusNames)
    {
        if (row.status == status)
            return row.name;
    }
    return "LIBUSB_ERROR_OTHER";
}

std::string_view UsbStatusName(int code)
{
    return UsbStatusName(static_cast<UsbStatus>(code));
}

} // namespace tavrin::device::usb
