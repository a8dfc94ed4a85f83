# SPDX-License-Identifier: GPL-3.0-or-later
# CDeviceLink over real libusb to the emulator on a umockdev testbed, against the socket bus.
if(TARGET tavrin_emulator_usb)
    tavrin_add_benchmark(NAME bench_usb SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_usb.cpp
                         LIBS tavrin_emulator_usb tavrin_device tavrin_settings)
endif()
