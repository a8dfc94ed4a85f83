# SPDX-License-Identifier: GPL-3.0-or-later
# The IPS, BPS and UPS parsers, each on arbitrary records, and the archive reader on arbitrary
# archives. The libraries' sources are built into the targets so libFuzzer sees their coverage.
foreach(source fuzz_patch_ips.cpp fuzz_patch_bps.cpp fuzz_patch_ups.cpp)
    get_filename_component(name ${source} NAME_WE)
    tavrin_add_fuzzer(NAME ${name}
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/core/patch/rom_patch.cpp
        LIBS ZLIB::ZLIB)
    # The tests' patch encoders write the varints and CRC32s.
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/core
                               ${PROJECT_SOURCE_DIR}/tests/support)
endforeach()

tavrin_add_fuzzer(NAME fuzz_archive
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_archive.cpp
            ${PROJECT_SOURCE_DIR}/core/rom/rom_archive.cpp
    LIBS LibArchive::LibArchive)
target_include_directories(fuzz_archive PRIVATE ${PROJECT_SOURCE_DIR}/core)
