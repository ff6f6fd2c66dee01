; rp6502c.s: the 6502 core's entries for cc65's C (rp6502.h), and
; rp6502_fill, which gathers what an event left into rp6502_event. The
; block entry's is in rp6502c_block.s, so that a program that does not
; call it links neither.

        .include "rp6502.inc"
        .ifdef RP_CONFIG
        .include "rp6502cfg.inc"
        .endif
        .ifndef RP_DST
RP_DST = rp_ptr
        .endif
        .import popax
        .export _rp6502_begin, _rp6502_restart, _rp6502_window, _rp6502_byte
        .export _rp6502_finish
        .export _rp6502_event, rp6502_fill, ev_used
        .exportzp _rp6502_dst
_rp6502_dst := RP_DST

        .bss
_rp6502_event:
ev_offset:      .res 4
ev_count:       .res 4
ev_address:     .res 2
ev_length:      .res 2
ev_used:        .res 2
ev_fault:       .res 1
ev_expected:    .res 1
ev_found:       .res 1
ev_index:       .res 1

        .code

_rp6502_begin := rp_begin
_rp6502_restart := rp_restart

; first on the C stack, last in A/X.
_rp6502_window:
        sta     rp_wlast
        stx     rp_wlast+1
        jsr     popax
        sta     rp_wfirst
        stx     rp_wfirst+1
        jmp     rp_window

_rp6502_byte:
        jsr     rp_byte
        jmp     rp6502_fill

_rp6502_finish:
        jsr     rp_finish
        jmp     rp6502_fill

; A = the event, Y = the index of a payload event's first byte. Returns
; the event in A, X 0, as cc65 returns an unsigned char.
rp6502_fill:
        pha
        sty     ev_index
        ldx     #2
:       lda     rp_offset,x
        sta     ev_offset,x
        lda     rp_count,x
        sta     ev_count,x
        dex
        bpl     :-
        lda     #0
        sta     ev_offset+3
        sta     ev_count+3
        sta     ev_length+1
        lda     rp_fault
        sta     ev_fault
        lda     rp_expected
        sta     ev_expected
        lda     rp_found
        sta     ev_found
        pla
        pha
        cmp     #RP_PAYLOAD
        beq     payload
        cmp     #RP_CHECKED
        beq     checked
        cmp     #RP_FAULT
        beq     checked         ; rp_address: the first address outside
        lda     rp_start
        sta     ev_address
        lda     rp_start+1
        sta     ev_address+1
        jmp     done
payload:
        tya
        clc
        adc     rp_ptr
        sta     ev_address
        lda     rp_ptr+1
        adc     #0
        sta     ev_address+1
        lda     rp_idx
        sec
        sbc     ev_index
        sta     ev_length
        jmp     done
checked:
        lda     rp_address
        sta     ev_address
        lda     rp_address+1
        sta     ev_address+1
        lda     rp_len
        sta     ev_length
done:
        pla
        ldx     #0
        rts
