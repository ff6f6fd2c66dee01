; core_bench_loop.s: the loop bench/targets times the 6502 core with, a
; byte a call from a block of up to 255, or with BLOCK the block entry on
; the whole block, called again after each event. Built with NO_CORE, the
; same loop without the calls: the difference is the core's, its JSR and
; RTS included. The core's events are not looked at: the image has no fault,
; and core_bench.c's main() sees at the end that it was decoded whole.

        .include "rp6502.inc"
        .import _block
        .export _run

        .segment "ZEROPAGE"
bytes:  .res    1

        .code

; void __fastcall__ run(unsigned char bytes): block[0] to block[bytes - 1].
        .ifdef BLOCK
_run:
        sta     bytes
        lda     #<_block
        sta     rp_src
        clc
        adc     bytes
        sta     rp_end
        lda     #>_block
        sta     rp_src+1
        adc     #0
        sta     rp_end+1
        .ifndef NO_CORE
next:
        jsr     rp_block
        beq     done            ; all taken
        cmp     #RP_FAULT
        bne     next
done:
        .endif
        rts
        .else
_run:
        sta     bytes
        ldx     #0
next:
        lda     _block,x
        .ifndef NO_CORE
        jsr     rp_byte
        .endif
        inx
        cpx     bytes
        bne     next
        rts
        .endif
