; Reports 42 on port F0h, then loops; B stays 0 if the run ends at the OUT.
        ORG 0000h
        LD A,42
        OUT (0F0h),A
        LD B,1
loop:   JR loop
