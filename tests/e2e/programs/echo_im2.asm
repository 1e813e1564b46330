; Interrupt mode 2 echo: the vector at I*256+0xFE leads to the echo handler.
; The mode 0/1 entry at 0x0038 prints "!" instead, so a wrong vector shows.
        org 0x0000
        jp start

        org 0x0038
        in a, (0x81)
        ld a, '!'
        out (0x81), a
        ei
        reti

start:  ld hl, text
print:  ld a, (hl)
        or a
        jr z, run
        out (0x81), a
        inc hl
        jr print
run:    ld a, 0x12
        ld i, a
        im 2
        ei
idle:   jr idle

handler:
        in a, (0x81)
        out (0x81), a
        ei
        reti

text:   db "Mode2", 13, 10, 0

        org 0x12FE
        dw handler
