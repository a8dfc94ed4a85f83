// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/usb/udev_rule.h"

namespace tavrin::device::usb
{

std::string UdevRuleLine(UsbId id)
{
    // The fixed offsets below rely on the form vvvv:pppp: for 1a2b:3c4d, substr(0, 4) gives 1a2b
    // and substr(5) steps over the colon to 3c4d.
    std::string vp = FormatUsbId(id);
    // udev compares the sysfs attributes as text: lower-case hexadecimal, four digits.
    return "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" +
           vp.substr(0, 4) + "\", ATTR{idProduct}==\"" + vp.substr(5) + "\", TAG+=\"uaccess\"";
}

std::string UdevRuleText(const std::vector<UsbId>& ids)
{
    std::string text =
        "# Gives the user logged in at this seat access to the Tavrin device over USB.\n"
        "# Made by 'tavrin doctor --udev-rule' for the configured USB ids.\n"
        "# Find the ids with lsusb (\"ID vvvv:pppp\"); see docs/usb.md.\n";
    if (ids.empty())
        text += "# No USB ids were set when this file was made, so it matches no device.\n";
    // UdevRuleLine returns no line end, so it is added here. Ids are written in the given order,
    // and a repeated id gives a repeated line.
    for (const auto& id : ids)
        text += UdevRuleLine(id) + "\n";
    return text;
}

} // namespace tavrin::device::usb
