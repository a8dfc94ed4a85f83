// SPDX-License-Identifier: GPL-3.0-or-later
// The BPS patch parser on arbitrary records (see fuzz_patch.h for the input's layout).
#include "fuzz_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return tavrin::fuzz::FuzzPatch(tavrin::patch::PatchFormat::Bps, data, size);
}
