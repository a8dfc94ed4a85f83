// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/usb/usb_status_table.h"

#include <gtest/gtest.h>
#include <libusb.h>

using namespace tavrin::device::usb;

// Holds the status name table to libusb's own spelling, row by row, and expects a code such as
// -1000 to be named LIBUSB_ERROR_OTHER.
TEST(UsbStatusNames, EveryRowIsLibusbsOwnName)
{
    for (const auto& row : kUsbStatusNames)
    {
        const int code = static_cast<int>(row.status);
        EXPECT_EQ(std::string(row.name), libusb_error_name(code)) << code;
        EXPECT_EQ(UsbStatusName(code), row.name) << code;
    }
    EXPECT_EQ(UsbStatusName(-1000), "LIBUSB_ERROR_OTHER");
}
