; load_check.prg: the loader of rp6502_load.s under run6502, in the mode
; LOAD_MODE. It prints what the load ended with, "complete START" (status
; 0), or "fault CODE offset OFFSET expected EXPECTED found FOUND" (status
; 1), all in hex; a load that jumps to the image runs it.

        .include "rp6502.inc"
        .include "rp6502_load.inc"

write = $FFF7
exit = $FFF9

        .import __MAIN_START__
        .segment "EXEHDR"
        .byte   "sim65", 2, 0, c_sp
        .word   __MAIN_START__, start

        .segment "ZEROPAGE"
c_sp:   .res    2               ; sim65's C stack, for the call to write
        .bss
line:   .res    64

        .code

start:  ldx     #$FF
        txs
        cld
        lda     #<$0180
        sta     c_sp
        lda     #>$0180
        sta     c_sp+1
        lda     #LOAD_MODE
        jsr     rp_load
        bcs     failed
        pha
        txa
        pha
        ldy     #0
        ldx     #complete_text
        jsr     text
        pla
        jsr     hex
        pla
        jsr     hex
        lda     #0
        jmp     finish
failed: ldy     #0
        ldx     #fault_text
        jsr     text
        lda     rp_fault
        jsr     hex
        ldx     #offset_text
        jsr     text
        lda     rp_offset+2
        jsr     hex
        lda     rp_offset+1
        jsr     hex
        lda     rp_offset
        jsr     hex
        ldx     #expected_text
        jsr     text
        lda     rp_expected
        jsr     hex
        ldx     #found_text
        jsr     text
        lda     rp_found
        jsr     hex
        lda     #1
; The line, then exit with A.
finish: pha
        lda     #10
        sta     line,y
        iny
        ; write(1, line, y)
        lda     c_sp
        sec
        sbc     #4
        sta     c_sp
        tya
        pha
        ldy     #0
        lda     #1
        sta     (c_sp),y        ; fd, pushed first, is the deeper
        ldy     #2
        sta     (c_sp),y
        lda     #0
        ldy     #3
        sta     (c_sp),y
        ldy     #0
        lda     #<line
        sta     (c_sp),y
        iny
        lda     #>line
        sta     (c_sp),y
        ldy     #2
        lda     #1
        sta     (c_sp),y
        pla
        ldx     #0
        jsr     write
        pla
        jmp     exit

; The text at texts+X (to its 0) onto the line at Y.
text:   lda     texts,x
        beq     :+
        sta     line,y
        iny
        inx
        bne     text
:       rts

; A in two hex digits onto the line at Y.
hex:    pha
        lsr
        lsr
        lsr
        lsr
        jsr     digit
        pla
        and     #$0F
digit:  cmp     #10
        bcc     :+
        adc     #'a' - '0' - 11
:       adc     #'0'
        sta     line,y
        iny
        rts

texts:
complete_text = * - texts
        .byte   "complete ", 0
fault_text = * - texts
        .byte   "fault ", 0
offset_text = * - texts
        .byte   " offset ", 0
expected_text = * - texts
        .byte   " expected ", 0
found_text = * - texts
        .byte   " found ", 0
