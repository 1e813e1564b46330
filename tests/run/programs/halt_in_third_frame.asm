; 1 + 15000 * 4 + 1 = 60002 instructions: halts in the third frame of 25000.
        ORG 0000h
        LD BC,15000
loop:   DEC BC
        LD A,B
        OR C
        JR NZ,loop
        HALT
