; Halts at its first instruction.
        ORG 0000h
        HALT
