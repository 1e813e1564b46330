;; Start-up file for C programs on the corvel machine (sdcc -mz80).
;; The loader starts the processor at 0x0000 with SP = 0xFFFF and memory
;; zeroed, so only the initialised variables need copying before main.
;; When main returns the processor halts, which ends a vantor_run run.

        .module crt0
        .globl  _main
        .globl  l__INITIALIZER
        .globl  s__INITIALIZER
        .globl  s__INITIALIZED

        .area   _HEADER (ABS)
        .org    0x0000
        jp      start

        .org    0x0040
start:
        call    gsinit
        call    _main
        di
        halt

        ;; The linker places the areas in this order.
        .area   _HOME
        .area   _CODE
        .area   _INITIALIZER
        .area   _GSINIT
        .area   _GSFINAL
        .area   _DATA
        .area   _INITIALIZED
        .area   _BSEG
        .area   _BSS
        .area   _HEAP

        .area   _GSINIT
gsinit:
        ld      bc, #l__INITIALIZER
        ld      a, b
        or      a, c
        jr      z, gsinit_done
        ld      de, #s__INITIALIZED
        ld      hl, #s__INITIALIZER
        ldir
gsinit_done:

        .area   _GSFINAL
        ret
