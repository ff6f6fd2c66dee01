; rp6502c_block.s: rp6502_block() of rp6502.h, the block entry for C.

        .include "rp6502.inc"
        .import popax, rp6502_fill, ev_used
        .export _rp6502_block

        .code

; data on the C stack, size in A/X.
_rp6502_block:
        sta     ev_used
        stx     ev_used+1
        jsr     popax
        sta     rp_src
        stx     rp_src+1
        clc
        adc     ev_used
        sta     rp_end
        txa
        adc     ev_used+1
        sta     rp_end+1
        lda     rp_src
        sta     ev_used
        lda     rp_src+1
        sta     ev_used+1
        jsr     rp_block
        pha
        lda     rp_src
        sec
        sbc     ev_used
        sta     ev_used
        lda     rp_src+1
        sbc     ev_used+1
        sta     ev_used+1
        pla
        jmp     rp6502_fill
