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
; Each payload byte takes fewer cycles than through rp_byte: a run is
; copied and summed in one loop.
;
; Option: RP_BLOCK_ZP=addr, its 6 zero-page bytes at addr (else in the
; ZEROPAGE segment).

        .include "rp6502.inc"

        .ifdef RP_CONFIG
        .include "rp6502cfg.inc"
        .endif
        .ifndef RP_DST
RP_DST = rp_ptr
        .endif

        .ifdef RP_BLOCK_ZP
rp_src = RP_BLOCK_ZP
        .else
        .segment "ZEROPAGE"
rp_src: .res 6
        .endif
rp_end = rp_src + 2
rp_run = rp_src + 4     ; the run's first index
rp_stop = rp_src + 5    ; the index it stops at, 0 for the record's end

        .code

rp_block:
        lda     #RP_FAULT
        ldy     rp_phase
        cpy     #RP_AT_FAULT
        bcs     done
next:
        lda     rp_src
        cmp     rp_end
        lda     rp_src+1
        sbc     rp_end+1
        bcs     none
        ldy     rp_idx
        bne     run
        lda     (rp_src),y      ; a byte that is no payload's
        inc     rp_src
        bne     :+
        inc     rp_src+1
:       jsr     rp_byte
        beq     next
done:
        rts
none:
        lda     #RP_NEED_INPUT
        rts

; A run: to the record's end, or the block's where that comes first.
; rp_src less the run's first index, (rp_src),Y is the byte of index Y.
run:
        sty     rp_run
        lda     rp_end
        sec
        sbc     rp_src
        tay
        lda     rp_end+1
        sbc     rp_src+1
        bne     whole
        tya
        clc
        adc     rp_run
        bcc     :+
whole:  lda     #0
:       sta     rp_stop
        lda     rp_src
        sec
        sbc     rp_run
        sta     rp_src
        bcs     :+
        dec     rp_src+1
:       ldy     rp_run
copy:   lda     (rp_src),y
        sta     (RP_DST),y
        clc
        adc     rp_sum
        sta     rp_sum
        iny
        cpy     rp_stop
        bne     copy
        sty     rp_idx
        tya                     ; rp_src past the run: + Y, 256 for 0
        beq     next_page
        clc
        adc     rp_src
        sta     rp_src
        bcc     :+
next_page:
        inc     rp_src+1
:       ldy     rp_run
        lda     #RP_PAYLOAD
        rts
