; Soak program for vantor_run: busy forever under a continuous stream of keys.
;
; The interrupt handler echoes every waiting key to the terminal (Enter as
; CR LF, so a stream of lines keeps the terminal scrolling) and keeps the
; number of keys taken in IY and the sum of their values in IX, so that
; --regs at the end tells whether every key that arrived was taken.
;
; The main loop, with interrupts enabled throughout:
; - copies all 64 KiB onto themselves with one LDIR (BC = 0 counts 65536):
;   every byte, this code and the stack included, is read and written while
;   interrupts come and go between the iterations, and nothing changes;
; - copies 0000-7FFF to 4000-BFFF: the copy overlaps itself, so the first
;   16 KiB, this program, are repeated through 4000-BFFF; the program and the
;   stack lie outside the destination;
; - writes the beeper's frequency and switch and the border;
; - switches between interrupt modes 1 and 2 on every pass (both lead to
;   the same handler).

KBD_STATUS  EQU 80h             ; bit 0: a key is waiting
KBD_DATA    EQU 81h
TERMINAL    EQU 81h
BEEP_LOW    EQU 40h
BEEP_HIGH   EQU 41h             ; bit 7: sound on
BORDER      EQU 42h
VECTORS     EQU 02h             ; interrupt mode 2 table page

        ORG 0000h
        JP start

        ORG 0038h               ; interrupt mode 1
handler:
        PUSH AF
        PUSH BC
next_key:
        IN A,(KBD_STATUS)
        RRA
        JR NC,handled
        IN A,(KBD_DATA)
        INC IY
        LD C,A
        LD B,0
        ADD IX,BC
        OUT (TERMINAL),A
        CP 13
        JR NZ,next_key
        LD A,10
        OUT (TERMINAL),A
        JR next_key
handled:
        POP BC
        POP AF
        EI
        RETI

start:
        LD IX,0
        LD IY,0
        LD A,VECTORS
        LD I,A
        IM 1
        EI
pass:
        LD HL,0000h             ; all of memory onto itself
        LD DE,0000h
        LD BC,0000h
        LDIR
        LD HL,0000h             ; 0000-7FFF to 4000-BFFF, overlapping
        LD DE,4000h
        LD BC,8000h
        LDIR
        LD A,(passes)
        INC A
        LD (passes),A
        OUT (BEEP_LOW),A
        OR 80h
        OUT (BEEP_HIGH),A
        OUT (BORDER),A
        AND 1
        JR Z,mode_1
        IM 2
        JR pass
mode_1:
        IM 1
        JR pass

passes: DEFB 0

        ORG VECTORS * 256 + 0FEh
        DEFW handler
