# SPDX-License-Identifier: GPL-3.0-or-later
# The ROM header finder and checksum on arbitrary file contents and lengths. The library's
# sources are built into the target so libFuzzer sees their coverage.
tavrin_add_fuzzer(NAME fuzz_rom
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_rom.cpp
            ${PROJECT_SOURCE_DIR}/core/files/fd_io.cpp
            ${PROJECT_SOURCE_DIR}/core/rom/rom_checksum.cpp
            ${PROJECT_SOURCE_DIR}/core/rom/rom_file.cpp
            ${PROJECT_SOURCE_DIR}/core/rom/rom_header.cpp)
target_include_directories(fuzz_rom PRIVATE ${PROJECT_SOURCE_DIR}/core)
