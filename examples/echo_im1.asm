; Echo through interrupt mode 1.
; Every key raises the maskable interrupt; the handler at 0x0038 reads the
; waiting bytes and writes them back to the terminal (Enter as CR LF).
; Ctrl-D (4) ends the program with HALT.

KBD_STATUS  EQU 80h             ; bit 0: a key is waiting
KBD_DATA    EQU 81h             ; read: the next key
TERMINAL    EQU 81h             ; write: a byte to the terminal
EOT         EQU 4

        ORG 0000h
        JP start

        ORG 0038h
handler:
        PUSH AF
next_key:
        IN A,(KBD_STATUS)
        AND 1
        JR Z,handled
        IN A,(KBD_DATA)
        CP EOT
        JR Z,end_of_input
        OUT (TERMINAL),A
        CP 13
        JR NZ,next_key
        LD A,10
        OUT (TERMINAL),A
        JR next_key
end_of_input:
        LD A,1
        LD (finished),A
handled:
        POP AF
        EI
        RETI

start:  LD HL,greeting
        CALL print
        IM 1
        EI
idle:   LD A,(finished)         ; everything happens in the handler
        OR A
        JR Z,idle
        DI
        LD HL,farewell
        CALL print
        HALT

        INCLUDE "print.inc"

greeting:
        DEFB "Echo (IM 1). Type; Ctrl-D ends.",13,10,0
farewell:
        DEFB 13,10,"Bye.",13,10,0
finished:
        DEFB 0
