# SPDX-License-Identifier: GPL-3.0-or-later
# The device replies the host decodes (link, games list from flash), with the fuzzer as the
# device on a folder of its own. The libraries it drives carry the coverage instrumentation.
tavrin_add_fuzzer(NAME fuzz_device_replies SOURCES fuzz_device_replies.cpp
                  LIBS tavrin_backups tavrin_device tavrin_settings)
foreach(lib tavrin_backups tavrin_device tavrin_content tavrin_settings)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
endforeach()
