# SPDX-License-Identifier: GPL-3.0-or-later
# The games the Backups side reads back from the device's flash. The parsing source is built into
# the fuzzer so that it carries the coverage instrumentation.
tavrin_add_fuzzer(NAME fuzz_device_games
                  SOURCES fuzz_device_games.cpp ${PROJECT_SOURCE_DIR}/core/backups/device_games.cpp
                          ${PROJECT_SOURCE_DIR}/core/content/games_list.cpp
                          ${PROJECT_SOURCE_DIR}/core/content/latin1.cpp
                  LIBS tavrin_device tavrin_menu)
target_include_directories(fuzz_device_games PRIVATE ${PROJECT_SOURCE_DIR}/core)
