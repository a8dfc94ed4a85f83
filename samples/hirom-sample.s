; SPDX-License-Identifier: GPL-3.0-or-later
; HiROM, 512 KiB, 64 kilobits of Save RAM with a boot counter.
.define TITLE "TAVRIN HIROM SAMPLE"
MAP_HIROM = 1
ROM_SIZE  = $09
SRAM_SIZE = $03
BACKDROP  = $0140
.include "sample.inc"
