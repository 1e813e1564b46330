; Coloured text through escape sequences, the two corner pixels of the bitmap
; display, a green border, then HALT. Loaded as a raw image at 0x8000.
        org 0x8000

start:  ld hl, text
print:  ld a, (hl)
        or a
        jr z, pixels
        out (0x81), a
        inc hl
        jr print

pixels: ld a, 0x80              ; top-left display pixel
        ld (0xC000), a
        ld a, 0x01              ; bottom-right display pixel
        ld (0xD7FF), a
        ld a, 2                 ; green border
        out (0x42), a
        halt

text:   db 27, "[31;46m", "RED", 27, "[0m"          ; row 0, columns 0-2: red on cyan
        db 27, "[3;5H", 27, "[96;41m", "A", 27, "[m" ; row 2, column 4: bright cyan on red
        db 27, "[44m", "  ", 27, "[0m"              ; row 2, columns 5-6: blue blocks
        db 27, "[25;78H", 27, "[93m", "Z"           ; row 24, column 77: yellow on black
        db 27, "[10;20H"                            ; cursor to row 9, column 19
        db 0
