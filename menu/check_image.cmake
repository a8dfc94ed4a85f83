# SPDX-License-Identifier: GPL-3.0-or-later
# Refuses a linked menu image whose size or fixed bytes are not what the PC side and the
# console rely on. Run as: cmake -DIMAGE=<file> -P check_image.cmake
file(SIZE "${IMAGE}" size)
if(NOT size EQUAL 65536)
    message(FATAL_ERROR "${IMAGE}: ${size} bytes, the menu image must be 65536")
endif()

function(expect offset length hex what)
    file(READ "${IMAGE}" got OFFSET ${offset} LIMIT ${length} HEX)
    if(NOT got STREQUAL "${hex}")
        message(FATAL_ERROR "${IMAGE}: ${what} is ${got}, expected ${hex}")
    endif()
endfunction()

# "GAME MENU" + 12 blanks, map 0x21, type 0x01, ROM 0x03, Save RAM 0x05, country 0x01,
# licensee 0x00, version 0x00, complement 0x0000, checksum 0x0000.
expect(65472 32 "47414d45204d454e552020202020202020202020202101030501000000000000" "internal header")
expect(65456 16 "3030534e4553ffffffffffffffffffff" "expanded header")
expect(65532 2 "a293" "reset vector")

file(READ "${IMAGE}" signature LIMIT 64 HEX)
if(signature MATCHES "^(ff)+$")
    message(FATAL_ERROR "${IMAGE}: the first 64 bytes look like erased flash")
endif()
