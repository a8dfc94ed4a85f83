# SPDX-License-Identifier: GPL-3.0-or-later
# The emulator through CDeviceLink against a bare SOCK_SEQPACKET pair with the same messages.
tavrin_add_benchmark(NAME bench_emulator SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_emulator.cpp
                     LIBS tavrin_emulator tavrin_device tavrin_settings)
