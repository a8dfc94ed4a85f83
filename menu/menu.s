; SPDX-License-Identifier: GPL-3.0-or-later
; Tavrin game menu: lists the games of the games list at 0xB000, lets the player pick one with
; pad 1 and starts it through the cartridge's mapping registers.
;
; The image is 64 KiB in the HiROM layout. The console sees image offset n at $C0:n and, from
; 0x8000 up, at $00:n; all code runs in bank $00 with the data bank and direct page at 0.
; menu.cfg fixes where each segment goes; the .assert lines below hold the places that the PC
; side and the console rely on.

.p816
.smart -

.include "snes.inc"

; ---------------------------------------------------------------------------------------------
; Work RAM (bank $00 mirror of $7E:0000-$1FFF), all cleared at start-up.

selected    = $00       ; index of the chosen game
game_count  = $01       ; games shown (the list's count, at most MAX_GAMES)
print_col   = $02       ; print position: column 0-31
print_row   = $03       ; print position: row 0-31
print_arg   = $04       ; the byte that "%x" and "%b" print
pad_now     = $06       ; pad 1 as read in the last vertical blank (word)
pad_prev    = $08       ; pad 1 of the previous pass (word)
pad_new     = $0A       ; keys that went down in this pass (word)
text_ptr    = $0C       ; text being printed (word, bank $00)
rec_ptr     = $0E       ; games-list record being worked on (word, bank $00)
digit_flag  = $10       ; a decimal digit was printed already
scratch     = $12       ; word
divisor     = $14       ; word

SCREEN      = $0800     ; 32x32 tilemap words: low byte the character, high byte attributes
SCREEN_SIZE = $0800
LAUNCH_RAM  = $1000     ; where the launch routine runs
STACK_TOP   = $1FFF

; ---------------------------------------------------------------------------------------------
; Video memory (word addresses): font tiles from 0, tilemap from $1000, so no character code
; can pick the tilemap itself as a tile.

VRAM_TILES  = $0000
VRAM_MAP    = $1000
FONT_FIRST  = $20       ; character code of the first glyph

; ---------------------------------------------------------------------------------------------
; Games list and screen rows.

GAMES_LIST  = $B000
RECORD_SIZE = 48
MAX_GAMES   = 25
REC_MODE    = 22        ; -> CCR
REC_BANK    = 23        ; -> PGR
REC_SRAM    = 24        ; -> SRE
REC_VECTOR  = 26        ; reset vector, low byte first
TITLE_MAX   = 22
FIRST_ROW   = 2
FOOTER_ROW  = 27

; ---------------------------------------------------------------------------------------------
; Cartridge registers: CCR is written through bank $24, everything else goes through bank $34.

CCR_READ    = $346000
CCR_WRITE   = $246000
PGR         = $346001
SRE         = $346002

; =============================================================================================
.segment "SIGNATURE"
; Tells menu content apart from erased flash (all 0xFF) and from a single game; the PC side
; compares exactly these 64 bytes.
Signature:
    .byte "TAVRIN GAME MENU", 0, "games list at B000, 48-byte records", 0
    .res 64 - (* - Signature), $00
.assert * - Signature = 64, error, "the signature is 64 bytes"

; =============================================================================================
.segment "CODE"

; Prints the zero-terminated text at text_ptr. "%x" prints print_arg as two hex digits, "%b" as
; a decimal number, "\n" starts the next row, "\t" moves to the next multiple of 8; anything
; else is written as it is. Expects 8-bit A, 16-bit X/Y.
.a8
.i16
PrintFormat:
    ldy #0
@next:
    lda (text_ptr),y
    beq @done
    iny
    cmp #'%'
    beq @percent
    cmp #'\'
    beq @escape
@plain:
    jsr PutChar
    bra @next
@percent:
    lda (text_ptr),y
    beq @done
    iny
    cmp #'x'
    bne :+
    jsr PutHex
    bra @next
:   cmp #'b'
    bne @plain
    jsr PutDecimal
    bra @next
@escape:
    lda (text_ptr),y
    beq @done
    iny
    cmp #'n'
    bne :+
    stz print_col
    inc print_row
    bra @next
:   cmp #'t'
    bne @plain
    lda print_col
    clc
    adc #8
    and #$F8
    sta print_col
    bra @next
@done:
    rts

; Prints the title at rec_ptr as it stands: at most TITLE_MAX bytes, up to a zero byte. No
; character is a format here, and a full-length title stops at the field's end.
PrintTitle:
    ldy #0
@next:
    lda (rec_ptr),y
    beq @done
    jsr PutChar
    iny
    cpy #TITLE_MAX
    bne @next
@done:
    rts

; print_arg as two upper-case hex digits.
PutHex:
    lda print_arg
    lsr
    lsr
    lsr
    lsr
    jsr PutNibble
    lda print_arg
    and #$0F
PutNibble:
    cmp #10
    bcc :+
    adc #'A' - '0' - 10 - 1     ; carry is set here
:   adc #'0'
    bra PutChar

; print_arg in decimal without leading zeros.
PutDecimal:
    stz digit_flag
    lda print_arg
    ldx #100
    jsr PutDigit
    ldx #10
    jsr PutDigit
    inc digit_flag              ; the ones digit is always shown
    ldx #1
PutDigit:                       ; A: value, X: power of ten; returns the remainder in A
    phy
    stx divisor
    ldy #0
:   cmp divisor
    bcc :+
    sbc divisor                 ; carry is set here
    iny
    bra :-
:   pha
    tya
    ora digit_flag              ; leading zeros stay unprinted
    beq :+
    lda #1
    sta digit_flag
    tya
    clc
    adc #'0'
    jsr PutChar
:   pla
    ply
    rts

; Writes A at the print position and moves one column on, wrapping into the next row. The cell
; index is masked to the buffer, so no position can write outside it. Keeps X and Y.
PutChar:
    phx
    pha
    rep #$20
.a16
    lda print_row
    and #$00FF
    asl
    asl
    asl
    asl
    asl
    sta scratch
    lda print_col
    and #$00FF
    clc
    adc scratch
    and #(SCREEN_SIZE / 2 - 1)
    asl
    tax
    sep #$20
.a8
    pla
    sta SCREEN,x
    stz SCREEN + 1,x
    inc print_col
    lda print_col
    cmp #32
    bcc :+
    stz print_col
    inc print_row
:   plx
    rts

; Puts A into column 0 of the selected game's row.
.a8
.i16
PutCursorCell:
    pha
    lda selected
    clc
    adc #FIRST_ROW
    sta print_row
    stz print_col
    pla
    jmp PutChar

; Sets rec_ptr to the games-list record of the game whose index is in A (8-bit).
RecordOf:
    rep #$20
.a16
    and #$00FF
    asl                         ; 48 * i = 32 * i + 16 * i
    asl
    asl
    asl
    sta rec_ptr
    asl
    clc
    adc rec_ptr
    adc #GAMES_LIST + 1
    sta rec_ptr
    sep #$20
.a8
    rts

; Sets text_ptr to the text in X and prints it.
PrintText:
    stx text_ptr
    jmp PrintFormat

; ---------------------------------------------------------------------------------------------
; Start-up, after the reset code has set the processor up and cleared work RAM.

.a8
.i16
Main:
    jsr ResetRegisters
    jsr LoadPalette
    jsr LoadFont
    jsr SetUpScreen

    lda #$81                    ; vertical-blank interrupt and automatic pad reading
    sta NMITIMEN

    ; Row 0: what the cartridge registers hold now.
    lda f:CCR_READ
    sta print_arg
    ldx #TextCcr
    jsr PrintText
    lda f:PGR
    sta print_arg
    ldx #TextPgr
    jsr PrintText
    lda f:SRE
    sta print_arg
    ldx #TextSre
    jsr PrintText

    ; Row 1.
    ldx #TextHeading
    jsr PrintText

    ; Row 27.
    lda #FOOTER_ROW
    sta print_row
    stz print_col
    ldx #TextFooter
    jsr PrintText

    ; One row per game. A count above MAX_GAMES would run the rows past the screen buffer.
    lda GAMES_LIST
    cmp #MAX_GAMES + 1
    bcc :+
    lda #MAX_GAMES
:   sta game_count
    stz selected
@game:
    lda selected
    cmp game_count
    beq @listed
    clc
    adc #FIRST_ROW
    sta print_row
    stz print_col
    lda selected
    inc
    sta print_arg
    ldx #TextNumber
    jsr PrintText
    lda selected
    jsr RecordOf
    jsr PrintTitle
    inc selected
    bra @game
@listed:
    stz selected
    lda #'>'
    jsr PutCursorCell

    lda #$0F                    ; display on, full brightness
    sta INIDISP

MainLoop:
    wai                         ; the interrupt handler has read the pad when this returns
    jsr HandlePad
    bra MainLoop

; Acts on the keys that went down since the previous pass; the first rule that applies wins.
HandlePad:
    rep #$20
.a16
    lda pad_prev
    eor #$FFFF
    and pad_now
    sta pad_new
    lda pad_now
    sta pad_prev
    sep #$20
.a8
    lda pad_new + 1             ; B, Y, Select, Start, Up, Down, Left, Right
    bit #>PAD_START
    bne @start
    bit #>PAD_UP
    bne @up
    bit #>PAD_DOWN
    bne @down
    rts
@start:
    lda game_count              ; nothing to start in an empty list
    beq @done
    jmp Launch
@up:
    lda selected
    beq @done
    jsr ClearCursor
    dec selected
    bra @cursor
@down:
    lda selected
    inc
    cmp game_count
    bcs @done
    jsr ClearCursor
    inc selected
@cursor:
    lda #'>'
    jsr PutCursorCell
@done:
    rts

ClearCursor:
    lda #' '
    jmp PutCursorCell

; Starts the selected game: the launch routine is copied to work RAM (the register writes
; change what the ROM area shows), filled in from the record and entered with the stack
; pointer at 0.
Launch:
    sei
    stz NMITIMEN                ; the vertical-blank interrupt is not maskable by sei
    lda selected
    jsr RecordOf
    ldx #0
:   lda LaunchTemplate,x
    sta LAUNCH_RAM,x
    inx
    cpx #LaunchTemplateEnd - LaunchTemplate
    bne :-
    ldy #REC_SRAM
    lda (rec_ptr),y
    sta LAUNCH_RAM + (LaunchSre - LaunchTemplate)
    ldy #REC_BANK
    lda (rec_ptr),y
    sta LAUNCH_RAM + (LaunchPgr - LaunchTemplate)
    ldy #REC_MODE
    lda (rec_ptr),y
    sta LAUNCH_RAM + (LaunchCcr - LaunchTemplate)
    rep #$20
.a16
    ldy #REC_VECTOR
    lda (rec_ptr),y
    sta LAUNCH_RAM + (LaunchVector - LaunchTemplate)
    lda #0
    tcs
    sep #$20
.a8
    jml LAUNCH_RAM

; ---------------------------------------------------------------------------------------------
; Video and input set-up.

ResetRegisters:
    lda #$80                    ; forced blank while the video memory is loaded
    sta INIDISP
    ldx #0
:   stz OBJSEL,x                ; $2101-$210C: objects, mosaic, mode, map and tile bases
    inx
    cpx #BG34NBA - OBJSEL + 1
    bne :-
    ldx #0
:   stz BG1HOFS,x               ; $210D-$2114: scroll registers, written twice each
    stz BG1HOFS,x
    inx
    cpx #BG4VOFS - BG1HOFS + 1
    bne :-
    lda #$80
    sta VMAIN
    stz VMADDL
    stz VMADDH
    ldx #0
:   stz M7SEL,x                 ; $211A-$2133: mode 7, windows, screens, colour maths
    inx
    cpx #SETINI - M7SEL + 1
    bne :-
    stz NMITIMEN
    lda #$FF
    sta WRIO
    ldx #0
:   stz WRMPYA,x                ; $4202-$420D: maths, timers, DMA enables, ROM speed
    inx
    cpx #MEMSEL - WRMPYA + 1
    bne :-
    rts

LoadPalette:
    stz CGADD
    ldx #0
:   lda Palette,x
    sta CGDATA
    inx
    cpx #PaletteEnd - Palette
    bne :-
    rts

; Clears all of video memory, then puts each glyph row into bit plane 0 of its tile.
LoadFont:
    lda #DMA_MODE_2REG | DMA_FIXED
    ldx #VMDATAL & $FF
    ldy #0                      ; 0 means 65536 bytes: the whole video memory
    stz VMADDL
    stz VMADDH
    jsr DmaZero
    ldx #VRAM_TILES + FONT_FIRST * 8
    stx VMADDL
    ldx #0
:   lda Font,x
    sta VMDATAL
    stz VMDATAH
    inx
    cpx #FONT_GLYPHS * 8
    bne :-
    rts

; DMA channel 0 from the zero byte to B-bus register X (low byte), Y bytes, DMAP value in A.
DmaZero:
    sta DMAP0
    txa
    sta BBAD0
    ldx #.loword(ZeroByte)
    stx A1T0L
    lda #.bankbyte(ZeroByte)
    sta A1B0
    sty DAS0L
    lda #$01
    sta MDMAEN
    rts

SetUpScreen:
    stz BGMODE                  ; mode 0: four 2-bit layers, only layer 1 used
    lda #(VRAM_MAP >> 10) << 2  ; 32x32 map
    sta BG1SC
    lda #VRAM_TILES >> 12
    sta BG12NBA
    lda #$FF                    ; one line up, so row 0 is whole on screen
    sta BG1VOFS
    stz BG1VOFS
    lda #$01
    sta TM
    rts

; ---------------------------------------------------------------------------------------------
; Vertical blank: the screen buffer goes to the tilemap, and pad 1 is taken once the automatic
; reading is done.

VBlank:
    rep #$30
.a16
.i16
    pha
    phx
    phy
    phb
    phd
    lda #0
    tcd
    sep #$20
.a8
    pha
    plb
    lda RDNMI                   ; acknowledges the interrupt
    ldx #VRAM_MAP
    stx VMADDL
    lda #$80
    sta VMAIN
    lda #DMA_MODE_2REG
    sta DMAP0
    lda #VMDATAL & $FF
    sta BBAD0
    ldx #SCREEN
    stx A1T0L
    stz A1B0
    ldx #SCREEN_SIZE
    stx DAS0L
    lda #$01
    sta MDMAEN
:   lda HVBJOY
    and #$01
    bne :-
    ldx JOY1L
    stx pad_now
    rep #$30
.a16
    pld
    plb
    ply
    plx
    pla
    rti

; Interrupts the menu does not use.
IgnoreInterrupt:
    rti

; =============================================================================================
.segment "STARTUP"
.a8
.i8
Reset:
    sei
    clc
    xce                         ; native mode
    rep #$38                    ; 16-bit registers, binary arithmetic
.a16
.i16
    ldx #STACK_TOP
    txs
    lda #0
    tcd
    sep #$20
.a8
    pha
    plb
    lda #$80
    sta INIDISP
    ; Clear work RAM inline: nothing may be on the stack while the stack itself is cleared.
    stz WMADDL
    stz WMADDH
    stz WMADDB
    lda #DMA_FIXED
    sta DMAP0
    lda #WMDATA & $FF
    sta BBAD0
    ldx #.loword(ZeroByte)
    stx A1T0L
    lda #.bankbyte(ZeroByte)
    sta A1B0
    ldx #0                      ; 65536 bytes, twice: both work RAM banks
    stx DAS0L
    lda #$01
    sta MDMAEN
    stx DAS0L
    sta MDMAEN
    jmp Main

.assert Reset = $93A2, error, "the reset vector in the header is $93A2"

; =============================================================================================
.segment "PALETTE"
Palette:
    .word $2800                 ; 0: deep blue backdrop
    .word $7FFF                 ; 1: white text
    .word $03FF                 ; 2: yellow
    .word $001F                 ; 3: red
PaletteEnd:

ZeroByte:
    .byte 0

; =============================================================================================
.segment "LAUNCH"
; Runs from LAUNCH_RAM with 8-bit A; the operands marked by the labels are filled in.
.a8
LaunchTemplate:
    lda #$00
LaunchSre = * - 1
    sta f:SRE
    lda #$00
LaunchPgr = * - 1
    sta f:PGR
    lda #$00
LaunchCcr = * - 1
    sta f:CCR_WRITE
    sec
    xce                         ; emulation mode, as a game expects after reset
    jsr $0000
LaunchVector = * - 2
    stp                         ; a game never returns
LaunchTemplateEnd:

; =============================================================================================
.segment "TEXTS"
TextCcr:        .byte "CCR: 0x%x ", 0
TextPgr:        .byte "PGR: 0x%x ", 0
TextSre:        .byte "SRE: 0x%x \n", 0
TextHeading:    .byte "\t   GAMES LIST", 0
TextFooter:     .byte "   Press START Button to play", 0
TextNumber:     .byte "   %b. ", 0

; =============================================================================================
.segment "FONT"
Font:
FontStart = Font
.include "font.inc"

; =============================================================================================
.segment "GAMESLIST"
; The shipped list: the three sample games as the content builder would place them after the
; menu (pages 1, 5 and 13; Save RAM slots 0, 1 and 5). The builder overwrites the count and the
; records it writes.
.macro game_record title, mode, bank, slot, pages, vector
    .local start
start:
    .byte title
    .res TITLE_MAX - (* - start), 0
    .byte mode, bank, slot, pages
    .word vector
    .res RECORD_SIZE - (* - start), $FF
.endmacro

GamesList:
    .byte 3
    game_record "TAVRIN LOROM SAMPLE", $49, $02, 0, 4, $8000
    game_record "TAVRIN HIROM SAMPLE", $0B, $0A, 1, 8, $8000
    game_record "TAVRIN PLAIN SAMPLE", $58, $1A, 5, 16, $8000
.assert GamesList = GAMES_LIST, error, "the games list lives at $B000"

; =============================================================================================
.segment "XHEADER"
    .byte "00SNES"
    .res 10, $FF

.segment "HEADER"
Header:
    .byte "GAME MENU            "   ; 21 characters
    .byte $21                   ; HiROM, slow
    .byte $01                   ; ROM type
    .byte $03                   ; ROM size
    .byte $05                   ; Save RAM size
    .byte $01                   ; country
    .byte $00                   ; licensee
    .byte $00                   ; version
    .word $0000                 ; checksum complement
    .word $0000                 ; checksum
.assert * - Header = 32, error, "the internal header is 32 bytes"

.segment "VECTORS"
    ; native mode
    .res 4, $FF
    .word IgnoreInterrupt       ; COP
    .word IgnoreInterrupt       ; BRK
    .word IgnoreInterrupt       ; ABORT
    .word VBlank                ; NMI ($FFEA)
    .res 2, $FF
    .word IgnoreInterrupt       ; IRQ
    ; emulation mode
    .res 4, $FF
    .word IgnoreInterrupt       ; COP
    .res 2, $FF
    .word IgnoreInterrupt       ; ABORT
    .word IgnoreInterrupt       ; NMI
    .word Reset                 ; RESET ($FFFC)
    .word IgnoreInterrupt       ; IRQ/BRK
