; Labels for the symbol and line readers, assembled with pasmo.
PORT_OUT    EQU 81h

        ORG 0100h
Start:  LD HL,message
        CALL print
loop:   JR loop

        INCLUDE "pasmo_print.inc"

message:
        DEFB "hi",0
buffer  DEFS 4
lowercase: DEFW Start
