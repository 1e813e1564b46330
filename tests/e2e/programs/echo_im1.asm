; Interrupt mode 1 echo: prints a reference line, then every typed byte is
; read and written back to the terminal by the handler at 0x0038.
        org 0x0000
        jp start

        org 0x0038
        in a, (0x81)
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
run:    im 1
        ei
idle:   jr idle

text:   db "HelloxJ", 13, 10, 0
