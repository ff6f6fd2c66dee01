; branch_cycles.prg: a loop of 100 whose BNE, at the end of a page, goes
; back into it from the next: on the processor each taken branch takes 4
; cycles, 605 in all (as run6502 -c counts, the jump to exit left out).
        .segment "EXEHDR"
        .byte   "sim65", 2, 0, $00
        .word   start, start         ; loaded and started at 0200

        .code
start:  ldx     #100            ; at 0200
        jmp     loop
        .res    $02FE - $0205
loop:   dex                     ; at 02FE
        bne     loop            ; at 02FF: the next instruction is at 0301
        lda     #0
        jmp     $FFF9
