; loader_feed.s: loader-6502-asm's loop, a byte a call to the core, kept
; in assembly so that the loader keeps up with a line as fast as the core
; does. ldr_dst is where the core stores the payload (loader/rp6502cfg.inc).

        .include "rp6502.inc"
        .import rp6502_fill, _block
        .export _feed
        .exportzp ldr_dst, _feed_end, _feed_at

        .segment "ZEROPAGE"
ldr_dst:
        .res    2
_feed_end:
        .res    1
_feed_at:
        .res    1

        .code

; unsigned char __fastcall__ feed(unsigned char at): feeds block[at] on,
; up to block[feed_end] (not included), and returns at the first event
; other than RECPACK_PAYLOAD, gathered into rp6502_event, with feed_at past
; its byte; RECPACK_NEED_INPUT when all are fed. A payload byte takes the
; core's 38 cycles and 16 of this loop's.
_feed:
        tax
next:
        lda     _block,x
        jsr     rp_byte
        cmp     #RP_PAYLOAD
        bne     event
fed:
        inx
        cpx     _feed_end
        bne     next
        lda     #RP_NEED_INPUT
        ldx     #0
        rts
event:
        cmp     #RP_NEED_INPUT
        beq     fed
        inx
        stx     _feed_at
        jmp     rp6502_fill
