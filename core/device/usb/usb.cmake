# SPDX-License-Identifier: GPL-3.0-or-later
# The USB bus (libusb-1.0) inside tavrin_device; included from core/device/CMakeLists.txt.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)

target_sources(tavrin_device PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/usb_bus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/usb_status.cpp
    ${CMAKE_CURRENT_LIST_DIR}/udev_rule.cpp
    ${CMAKE_CURRENT_LIST_DIR}/usb_device_bus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/libusb_backend.cpp)
target_link_libraries(tavrin_device PUBLIC PkgConfig::LIBUSB)
