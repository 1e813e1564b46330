; Beeper tune: the keys c d e f g a b play the notes of the fourth octave
; (262 Hz to 494 Hz) one after another, a space is a rest, Enter ends the
; tune. Each key is echoed; each note sounds for about three frames.
; The frequency goes to port 0x40 (low byte) and 0x41 (high bits, bit 7 on).

KBD_STATUS  EQU 80h
KBD_DATA    EQU 81h
TERMINAL    EQU 81h
BEEP_LOW    EQU 40h
BEEP_HIGH   EQU 41h
BORDER      EQU 42h

        ORG 0000h
        LD HL,title
        CALL print
next_key:
        IN A,(KBD_STATUS)
        AND 1
        JR Z,next_key
        IN A,(KBD_DATA)
        CP 13
        JR Z,finish
        OUT (TERMINAL),A
        CP ' '
        JR Z,rest
        SUB 'a'                 ; a..g -> 0..6
        CP 7
        JR NC,next_key          ; not a note
        ADD A,A
        LD E,A
        LD D,0
        LD HL,notes
        ADD HL,DE
        LD A,(HL)
        OUT (BEEP_LOW),A
        INC HL
        LD A,(HL)
        OR 80h                  ; bit 7: sound on
        OUT (BEEP_HIGH),A
        CALL delay
        LD A,(HL)               ; high bits again, bit 7 clear: off, frequency kept
        AND 7Fh
        OUT (BEEP_HIGH),A
        JR next_key
rest:   CALL delay              ; the tone is already off
        JR next_key

finish: LD A,6
        OUT (BORDER),A
        LD HL,done
        CALL print
        HALT

; About 20000 passes of four instructions: three frames' worth.
delay:  LD BC,20000
delay_loop:
        DEC BC
        LD A,B
        OR C
        JR NZ,delay_loop
        RET

        INCLUDE "print.inc"

; Frequencies in Hz of a, b, c, d, e, f, g.
notes:  DEFW 440, 494, 262, 294, 330, 349, 392

title:  DEFB "Tune: ",0
done:   DEFB 13,10,"Done.",13,10,0
