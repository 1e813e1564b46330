; Started with no key waiting, it prints a prompt and halts with interrupts
; off, so typed keys stay queued. Started with keys waiting (after F1), it
; prints "abc>" and echoes them from its interrupt handler.
        org 0x0000
        jp start

        org 0x0038
        in a, (0x81)
        out (0x81), a
        ei
        reti

start:  in a, (0x80)            ; bit 0: a byte is waiting
        rra
        jr c, echo
        ld hl, prompt
        call print
        di
        halt

echo:   ld hl, banner
        call print
        im 1
        ei
idle:   jr idle

print:  ld a, (hl)
        or a
        ret z
        out (0x81), a
        inc hl
        jr print

prompt: db "Type, then F1", 0
banner: db "abc>", 0
