# SPDX-License-Identifier: GPL-3.0-or-later
# The emulator's command interpreter on host messages, and its command line.
tavrin_add_fuzzer(NAME fuzz_emulator_commands SOURCES fuzz_emulator_commands.cpp
                  LIBS tavrin_emulator)
tavrin_add_fuzzer(NAME fuzz_emulator_args SOURCES fuzz_emulator_args.cpp LIBS tavrin_emulator)
target_compile_options(tavrin_emulator PRIVATE -fsanitize=fuzzer-no-link)
