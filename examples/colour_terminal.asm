; Colour terminal demo: clears the screen and shows what the terminal's
; escape sequences do (ESC [ row ; col H, ESC [ 2 J, ESC [ K, ESC [ ... m),
; then waits for a key (polling, interrupts off), shows it in bright yellow
; on blue, sets the border to green and halts.

KBD_STATUS  EQU 80h
KBD_DATA    EQU 81h
TERMINAL    EQU 81h
BORDER      EQU 42h
ESC         EQU 27

        ORG 0000h
        LD HL,page
        CALL print
wait_key:
        IN A,(KBD_STATUS)
        AND 1
        JR Z,wait_key
        LD HL,key_intro
        CALL print
        IN A,(KBD_DATA)
        OUT (TERMINAL),A
        LD HL,key_outro
        CALL print
        LD A,2
        OUT (BORDER),A
        HALT

        INCLUDE "print.inc"

page:
        ; Clear the screen, then a title bar: bright white on blue to the
        ; end of the row (ESC [ K erases in the current colours).
        DEFB ESC,"[2J",ESC,"[97;44m"," corvel colour terminal",ESC,"[K",ESC,"[0m"
        ; The eight colours as foregrounds on black...
        DEFB ESC,"[3;1H"
        DEFB ESC,"[30;47mblack",ESC,"[40m ",ESC,"[31mred ",ESC,"[32mgreen "
        DEFB ESC,"[33mbrown ",ESC,"[34mblue ",ESC,"[35mmagenta ",ESC,"[36mcyan "
        DEFB ESC,"[37mgrey",ESC,"[m"
        ; ...the bright ones...
        DEFB ESC,"[4;1H"
        DEFB ESC,"[90mdark ",ESC,"[91mred ",ESC,"[92mgreen ",ESC,"[93myellow "
        DEFB ESC,"[94mblue ",ESC,"[95mmagenta ",ESC,"[96mcyan ",ESC,"[97mwhite",ESC,"[0m"
        ; ...and as backgrounds.
        DEFB ESC,"[5;1H"
        DEFB ESC,"[30;40m 0 ",ESC,"[41m 1 ",ESC,"[42m 2 ",ESC,"[43m 3 "
        DEFB ESC,"[44m 4 ",ESC,"[45m 5 ",ESC,"[46m 6 ",ESC,"[47m 7 ",ESC,"[0m"
        ; Cursor positioning: a word at row 10, column 30.
        DEFB ESC,"[10;30H",ESC,"[96m","positioned at 10;30",ESC,"[0m"
        ; A line that is written and then erased from column 0 with ESC [ K.
        DEFB ESC,"[12;1H","this line is erased",13,ESC,"[K"
        DEFB ESC,"[14;1H","Press a key: ",0
key_intro:
        DEFB ESC,"[93;44m",0
key_outro:
        DEFB ESC,"[0m",13,10,"Border set to green.",13,10,0
