# SPDX-License-Identifier: GPL-3.0-or-later
# The image builder against plain file reads, and tavrin write to the emulator against the bare
# socket pair, with the write's peak memory.
if(TARGET tavrin_content AND TARGET tavrin_emulator AND TARGET tavrin)
    tavrin_add_benchmark(NAME bench_content SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_content.cpp
                         LIBS tavrin_content tavrin_emulator tavrin_device tavrin_settings)
    target_compile_definitions(bench_content PRIVATE
        TAVRIN_CLI_PROGRAM="$<TARGET_FILE:tavrin>")
    add_dependencies(bench_content tavrin)
endif()
