; The benchmark's counting loop, for measuring vantor_run's speed.
        ORG 0000h
start:  LD BC,0
loop:   INC BC
        LD A,B
        OR C
        JR NZ,loop
        JP start
