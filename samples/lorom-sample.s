; SPDX-License-Identifier: GPL-3.0-or-later
; LoROM, 256 KiB, 16 kilobits of Save RAM with a boot counter.
.define TITLE "TAVRIN LOROM SAMPLE"
MAP_HIROM = 0
ROM_SIZE  = $08
SRAM_SIZE = $01
BACKDROP  = $4010
.include "sample.inc"
