; A small program for the loader tests: code, a message and a table,
; long enough to need several Intel HEX records.
        org 4000h
start:  ld hl, message
next:   ld a, (hl)
        or a
        jr z, done
        out (81h), a
        inc hl
        jr next
done:   ld b, 0
        ld hl, table
fill:   ld (hl), b
        inc hl
        djnz fill
        halt
message: db "loader sample", 13, 10, 0
table:  ds 256, 0A5h
squares: db 0, 1, 4, 9, 16, 25, 36, 49, 64, 81, 100, 121, 144, 169, 196, 225
