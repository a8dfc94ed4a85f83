# SPDX-License-Identifier: GPL-3.0-or-later
# Changed-only write runs at device timing against the full run of the same plan.
tavrin_add_benchmark(NAME bench_changed_write
                     SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_changed_write.cpp
                     LIBS tavrin_content tavrin_emulator tavrin_device tavrin_settings)
