; Counts as fast as it can: a 32-bit little-endian counter at 0xC000, in the
; bitmap display, so the window shows how many steps the machine has run.
        org 0x0000
        ld hl, 0
        ld de, 0
loop:   inc hl
        ld a, h
        or l
        jr nz, store
        inc de
store:  ld (0xC000), hl
        ld (0xC002), de
        jr loop
