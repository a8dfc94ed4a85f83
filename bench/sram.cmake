# SPDX-License-Identifier: GPL-3.0-or-later
# The Save RAM transfer (write from a file, read into a file) against the bare socket pair.
tavrin_add_benchmark(NAME bench_sram SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_sram.cpp
                     LIBS tavrin_backups tavrin_emulator tavrin_device tavrin_settings)
