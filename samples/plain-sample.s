; SPDX-License-Identifier: GPL-3.0-or-later
; LoROM, 1 MiB, no Save RAM.
.define TITLE "TAVRIN PLAIN SAMPLE"
MAP_HIROM = 0
ROM_SIZE  = $0A
SRAM_SIZE = $00
BACKDROP  = $1084
.include "sample.inc"
