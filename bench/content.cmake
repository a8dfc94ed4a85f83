# SPDX-License-Identifier: GPL-3.0-or-later
# The image builder against plain file reads, and tavrin write to the emulator against the bare
# socket pair, with the write's peak memory.
tavrin_add_benchmark(NAME bench_content SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_content.cpp
                     LIBS tavrin_content tavrin_emulator tavrin_device tavrin_settings)
# The program's peak memory is measured from a small launcher of its own (rss_launcher.cpp).
add_executable(bench_rss_launcher ${CMAKE_CURRENT_LIST_DIR}/rss_launcher.cpp)
target_link_libraries(bench_rss_launcher PRIVATE tavrin_warnings)
target_compile_definitions(bench_content PRIVATE
    TAVRIN_CLI_PROGRAM="$<TARGET_FILE:tavrin>"
    TAVRIN_RSS_LAUNCHER="$<TARGET_FILE:bench_rss_launcher>")
add_dependencies(bench_content tavrin bench_rss_launcher)
