; Shows what loading an image left in memory, as the border colour:
;   2 (green)  the CLEAN_LENGTH bytes from CLEAN_START are all zero and the
;              last byte of memory holds MARKER
;   1 (red)    a byte in the clean range is not zero (HL points at it)
;   3 (brown)  the clean range is zero but the marker is missing
; then halts. Only relative jumps, so it runs wherever it is loaded.
; Assembled with --equ CLEAN_START=... --equ CLEAN_LENGTH=... --equ MARKER=...

        ld hl, CLEAN_START
        ld bc, CLEAN_LENGTH
scan:   ld a, (hl)
        or a
        jr nz, dirty
        inc hl
        dec bc
        ld a, b
        or c
        jr nz, scan
        ld a, (0FFFFh)
        cp MARKER
        jr nz, no_marker
        ld a, 2
        jr verdict
dirty:  ld a, 1
        jr verdict
no_marker:
        ld a, 3
verdict:
        out (42h), a
        halt
