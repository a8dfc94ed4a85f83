# SPDX-License-Identifier: GPL-3.0-or-later
# An 8 MiB flash write against the emulator with device timing, beside its timing model's figure.
tavrin_add_benchmark(NAME bench_device_timing
                     SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_device_timing.cpp
                     LIBS tavrin_emulator tavrin_device tavrin_settings)
