; Never halts.
        ORG 0000h
loop:   JR loop
