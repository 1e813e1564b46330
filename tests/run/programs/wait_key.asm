; Waits for keys with IM 1; EI; HALT and echoes each; "q" ends with DI; HALT.
        ORG 0000h
        JP start
        ORG 0038h
next:   IN A,(80h)
        AND 1
        JR Z,done
        IN A,(81h)
        CP 'q'
        JR Z,quit
        OUT (81h),A
        JR next
done:   EI
        RETI
quit:   DI
        HALT
start:  IM 1
        EI
wait:   HALT
        JR wait
