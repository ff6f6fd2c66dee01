; core_bench_loop.s: the loop bench/targets times the 6502 core with, a
; byte a call from a block of up to 255. Built with NO_CORE, the same loop
; without the call: the difference is the core's, its JSR and RTS
; included. The core's events are not looked at: the image has no fault,
; and core_bench.c's main() sees at the end that it was decoded whole.

        .include "rp6502.inc"
        .import _block
        .export _run

        .segment "ZEROPAGE"
bytes:  .res    1

        .code

; void __fastcall__ run(unsigned char bytes): block[0] to block[bytes - 1].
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
