# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the postinst from its template for a list of USB ids: one udev trigger per id, so that
# only the devices the rule was made for are re-examined, and none when no ids are set.
#   cmake -DTEMPLATE=postinst.in -DUSB_IDS=vvvv:pppp,... -DOUTPUT=postinst -P make-postinst.cmake
string(TOLOWER "${USB_IDS}" ids)
string(REPLACE "," ";" ids "${ids}")
set(TAVRIN_UDEV_TRIGGERS "")
foreach(id IN LISTS ids)
    if(NOT id MATCHES "^([0-9a-f][0-9a-f][0-9a-f][0-9a-f]):([0-9a-f][0-9a-f][0-9a-f][0-9a-f])$")
        message(FATAL_ERROR "USB id '${id}' is not vendor:product in hexadecimal (vvvv:pppp)")
    endif()
    string(APPEND TAVRIN_UDEV_TRIGGERS
        "    udevadm trigger --action=change --subsystem-match=usb"
        " --attr-match=idVendor=${CMAKE_MATCH_1} --attr-match=idProduct=${CMAKE_MATCH_2}"
        " >/dev/null 2>&1 || true\n")
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
