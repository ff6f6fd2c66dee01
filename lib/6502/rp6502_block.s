; rp6502_block.s: the block entry of the 6502 core, for a loader that
; has its bytes in memory: recpack_decode() to rp_byte's
; recpack_decode_byte(). A program that feeds bytes one by one leaves it
; out of the link.
;
; rp_block: the bytes from rp_src up to rp_end (not included; rp_end >=
; rp_src). Returns at the first event, in A, with rp_src past the bytes
; taken (up to the event's byte, that one included); RP_NEED_INPUT once
; all are taken, and at once when there are none. After a fault it takes
; nothing and gives the fault again. RP_PAYLOAD stands for the run of
; payload bytes up to the block's end or the record's: they are at RP_DST+Y
; up to RP_DST+rp_idx (not included; rp_idx 0 stands for 256), their
; addresses from rp_ptr+Y on. Keeps X.
;
; Option: RP_BLOCK_ZP=addr, its 5 zero-page bytes at addr (else in the
; ZEROPAGE segment).

        .include "rp6502.inc"

        .ifdef RP_BLOCK_ZP
rp_src = RP_BLOCK_ZP
        .else
        .segment "ZEROPAGE"
rp_src: .res 5
        .endif
rp_end = rp_src + 2
rp_run = rp_src + 4     ; the run's first index

        .code

rp_block:
        lda     #RP_FAULT
        ldy     rp_phase
        cpy     #RP_AT_FAULT
        bcs     done
next:
        jsr     take
        bcs     done
        jsr     rp_byte
        beq     next
        cmp     #RP_PAYLOAD
        bne     done
        sty     rp_run
run:
        lda     rp_idx
        beq     payload
        jsr     take
        bcs     payload
        jsr     rp_byte
        bne     run
payload:
        ldy     rp_run
        lda     #RP_PAYLOAD
done:
        rts

; The next byte in A, C clear; C set, and A 0, when there is none.
take:
        lda     rp_src
        cmp     rp_end
        lda     rp_src+1
        sbc     rp_end+1
        bcs     :+
        ldy     #0
        lda     (rp_src),y
        inc     rp_src
        bne     :+
        inc     rp_src+1
:       rts
