; Bitmap drawing demo. The bitmap display is plain memory at 0xC000-0xD7FF:
; 192 lines of 32 bytes, bit 7 of a byte is its leftmost pixel, a set bit is
; white. The program clears it, draws a frame round the edge and a diagonal
; line from (32,0) to (223,191), then waits for a key and fills a box
; (pixels 16-47 across, lines 120-151) with the key's bit pattern.

KBD_STATUS  EQU 80h
KBD_DATA    EQU 81h
TERMINAL    EQU 81h
BITMAP      EQU 0C000h
LINE_BYTES  EQU 32

        ORG 0000h
        LD HL,title
        CALL print

        ; Clear: zero the first byte and let LDIR carry it along.
        LD HL,BITMAP
        LD DE,BITMAP + 1
        LD BC,192 * LINE_BYTES - 1
        LD (HL),0
        LDIR

        ; Top and bottom lines.
        LD HL,BITMAP
        LD B,LINE_BYTES
top:    LD (HL),0FFh
        INC HL
        DJNZ top
        LD HL,BITMAP + 191 * LINE_BYTES
        LD B,LINE_BYTES
bottom: LD (HL),0FFh
        INC HL
        DJNZ bottom

        ; Left and right edges: the leftmost and rightmost pixel of each line.
        LD IX,BITMAP
        LD DE,LINE_BYTES
        LD B,192
edges:  SET 7,(IX+0)
        SET 0,(IX+LINE_BYTES - 1)
        ADD IX,DE
        DJNZ edges

        ; The diagonal: pixel (y + 32, y) for every line y.
        LD B,0
diagonal:
        LD A,B
        ADD A,32
        LD C,A
        CALL plot
        INC B
        LD A,B
        CP 192
        JR NZ,diagonal

        LD HL,prompt
        CALL print
wait_key:
        IN A,(KBD_STATUS)
        AND 1
        JR Z,wait_key
        IN A,(KBD_DATA)
        OUT (TERMINAL),A

        ; The box: 32 lines of 4 bytes, each byte the key.
        LD HL,BITMAP + 120 * LINE_BYTES + 2
        LD DE,LINE_BYTES - 4
        LD C,32
box_line:
        LD B,4
box_byte:
        LD (HL),A
        INC HL
        DJNZ box_byte
        ADD HL,DE
        DEC C
        JR NZ,box_line

        LD HL,done
        CALL print
        HALT

; Sets the pixel at x = C, y = B. Changes A, DE and HL.
plot:   LD L,B
        LD H,0
        ADD HL,HL
        ADD HL,HL
        ADD HL,HL
        ADD HL,HL
        ADD HL,HL               ; HL = y * 32
        LD A,C
        RRCA
        RRCA
        RRCA
        AND 1Fh                 ; x / 8
        OR L
        LD L,A
        LD A,H
        ADD A,BITMAP / 256
        LD H,A
        LD A,C
        AND 7
        LD E,A
        LD A,80h                ; the mask of pixel x mod 8
        JR Z,have_mask
shift:  RRCA
        DEC E
        JR NZ,shift
have_mask:
        OR (HL)
        LD (HL),A
        RET

        INCLUDE "print.inc"

title:  DEFB "Bitmap: frame and diagonal drawn.",13,10,0
prompt: DEFB "Key for the box pattern: ",0
done:   DEFB 13,10,"Box filled.",13,10,0
