// SPDX-License-Identifier: GPL-3.0-or-later
// `tavrin doctor`: what each device bus sees, why a device can't be used, and the fix.
#pragma once

#include "device/device_ref.h"
#include "device/usb/usb_backend.h"

#include <ostream>

namespace tavrin::cli
{

// Writes the report for the socket bus of the settings and the USB bus on the given backend.
// Returns kExitOk when a device is ready to use, kExitFailure otherwise.
// The device is the one the selector names (the first ready one when it selects none); without
// a selector, the device setting's.
int RunDoctor(std::ostream& out, device::usb::UsbBackend& usb, bool json);
int RunDoctor(std::ostream& out, device::usb::UsbBackend& usb, bool json,
              const device::DeviceSelector& selector);

} // namespace tavrin::cli
