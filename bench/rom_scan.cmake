# SPDX-License-Identifier: GPL-3.0-or-later
# tavrin rom-info -r over 1000 small ROMs against 1000 one-file runs of tavrin rom-info.
tavrin_add_benchmark(NAME bench_rom_scan SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_rom_scan.cpp
                     LIBS tavrin_rom)
target_compile_definitions(bench_rom_scan PRIVATE TAVRIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(bench_rom_scan tavrin)
