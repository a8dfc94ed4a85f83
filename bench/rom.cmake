# SPDX-License-Identifier: GPL-3.0-or-later
# Examining a ROM file in the page cache against memcpy bandwidth in the same run.
tavrin_add_benchmark(NAME bench_rom SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_rom.cpp
                     LIBS tavrin_rom)
