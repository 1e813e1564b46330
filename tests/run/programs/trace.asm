; A key waiting makes the interrupt come right after the EI; the handler
; reads the key, doubles it and halts.
        ORG 0000h
        EI
        NOP
        ORG 0038h
        IN A,(81h)
        LD B,A
        ADD A,B
        LD IX,1234h
        HALT
