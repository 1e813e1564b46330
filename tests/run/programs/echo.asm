; Interrupt-mode-1 echo that never ends: every key read is written back.
        ORG 0000h
        JP start
        ORG 0038h
        PUSH AF
next:   IN A,(80h)
        AND 1
        JR Z,done
        IN A,(81h)
        OUT (81h),A
        JR next
done:   POP AF
        EI
        RETI
start:  IM 1
        EI
idle:   JR idle
