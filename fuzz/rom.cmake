# The ROM header finder and checksum on arbitrary file contents and lengths.
tavrin_add_fuzzer(NAME fuzz_rom SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_rom.cpp LIBS tavrin_rom)
