; Key log: every key byte the program receives is stored in the bitmap
; display, byte n at 0xC000 + n, so the window shows each byte's bits.
        org 0x0000
        jp start

        org 0x0038
        in a, (0x81)
        ld hl, (next)
        ld (hl), a
        inc hl
        ld (next), hl
        ei
        reti

start:  ld hl, 0xC000
        ld (next), hl
        im 1
        ei
idle:   jr idle

next:   dw 0
