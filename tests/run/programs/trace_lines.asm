; z80asm with a listing (-l): the trace names this file and the line of each
; instruction, through the call and back.
        ld a,5
        call double
        halt
double:
        add a,a
        ret
