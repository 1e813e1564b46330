; Lines, an include, a macro and a long run, assembled with z80asm.
count:  equ 3
twice:  macro value
        ld a,value
        add a,a
        endm
quad:   macro value
        twice value
        twice value
        endm
        org 0x200
main:   ld b,count
        call helper
        twice 5
        twice 6
        if 0
        twice 7
        endif
spin:   jr spin
        include "z80asm_helper.inc"
table:  db 1,2,3,4,5,6,7,8,9,10
gap:    ds 20
after:  halt
        quad 1
