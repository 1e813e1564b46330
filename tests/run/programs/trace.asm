; A key waiting: the EI, then the HALT (no interrupt comes between them),
; then the interrupt at the frame's next offer; the handler reads the key,
; doubles it and halts.
        ORG 0000h
        EI
        HALT
        ORG 0038h
        IN A,(81h)
        LD B,A
        ADD A,B
        LD IX,1234h
        HALT
