# SPDX-License-Identifier: GPL-3.0-or-later
# The tavrin tool's argument parsing and per-entry edits.
tavrin_add_fuzzer(NAME fuzz_cli_args SOURCES fuzz_cli_args.cpp LIBS tavrin_cli)
foreach(lib tavrin_cli tavrin_rom)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
endforeach()
