;; A module with an included file and a text that wraps in the listing.
        .module sdas_sample
        .area   _CODE
entry:  ld      hl, #text
        call    routine
        halt
        .include "sdas_routine.inc"
text:   .ascii  "a text long enough to wrap over several listing lines"
last:   ret
