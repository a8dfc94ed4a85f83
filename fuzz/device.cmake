# SPDX-License-Identifier: GPL-3.0-or-later
# The decoder's source is built into the fuzzer so that it carries the coverage instrumentation.
tavrin_add_fuzzer(NAME fuzz_identity_reply
                  SOURCES fuzz_identity_reply.cpp ${PROJECT_SOURCE_DIR}/core/device/device_info.cpp)
target_include_directories(fuzz_identity_reply PRIVATE ${PROJECT_SOURCE_DIR}/core)
