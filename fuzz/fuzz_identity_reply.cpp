// SPDX-License-Identifier: GPL-3.0-or-later
// The identity reply comes from the device: decoding any bytes must stay inside the reply and
// leave every text field terminated.
#include "device/device_info.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavrin::device::DeviceInfoRecord info;
    tavrin::device::DecodeIdentityReply({data, size}, info);
    for (const auto* text :
         {&info.usbFirmwareVersion, &info.bootLoaderVersion, &info.fpgaCoreVersion,
          &info.usbChipName, &info.fpgaChipName, &info.memoryChipName})
    {
        if (text->back() != '\0')
            std::abort();
    }
    return 0;
}
