; Echo through interrupt mode 2, in capitals.
; The interrupt vector is read from I * 256 + 0xFE: here I = 0x80, so the
; handler's address is stored at 0x80FE. Lower-case letters come back in
; upper case; Enter gives CR LF; Ctrl-D (4) ends the program with HALT.

KBD_STATUS  EQU 80h
KBD_DATA    EQU 81h
TERMINAL    EQU 81h
EOT         EQU 4
VECTOR_PAGE EQU 80h

        ORG 0000h
start:  LD HL,handler
        LD (VECTOR_PAGE * 256 + 0FEh),HL
        LD A,VECTOR_PAGE
        LD I,A
        IM 2
        LD HL,greeting
        CALL print
        EI
idle:   LD A,(finished)
        OR A
        JR Z,idle
        DI
        LD HL,farewell
        CALL print
        HALT

handler:
        PUSH AF
next_key:
        IN A,(KBD_STATUS)
        AND 1
        JR Z,handled
        IN A,(KBD_DATA)
        CP EOT
        JR Z,end_of_input
        CP 'a'
        JR C,show
        CP 'z' + 1
        JR NC,show
        SUB 'a' - 'A'
show:   OUT (TERMINAL),A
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

        INCLUDE "print.inc"

greeting:
        DEFB "ECHO (IM 2). Ctrl-D ends.",13,10,0
farewell:
        DEFB 13,10,"BYE.",13,10,0
finished:
        DEFB 0
