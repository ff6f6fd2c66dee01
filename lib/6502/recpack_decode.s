; recpack_decode.s: recpack_decode.c for cc65, in ca65: the same five
; functions of recpack.h, with the same results, the same bytes written to
; the decoder and the event, and the same members left unwritten, in far
; less code and fewer cycles than the C takes there. cl65 builds it beside
; a program as it does any source (recpack_decode.inc beside it).
;
; cc65's calling convention (__fastcall__): the last argument in A/X, the
; others on the C stack, popped here; the result in A/X. A call works on
; the caller's decoder where it lies, keeping the phase and the sum in the
; zero-page locations cc65 leaves to assembly (ptr1-ptr4, tmp1-tmp4,
; sreg, regsave) as the C keeps them in locals: as with the C on cc65, no
; call may be interrupted by another.

        .include "recpack_decode.inc"

        .importzp sp, sreg, regsave, ptr1, ptr2, ptr3, ptr4
        .importzp tmp1, tmp2, tmp3, tmp4
        .export _recpack_begin, _recpack_window, _recpack_decode
        .export _recpack_decode_byte, _recpack_finish

decoder = ptr1          ; the caller's recpack_decoder
event = ptr2            ; the caller's recpack_event
data = ptr3             ; the block's first byte
run = ptr4              ; where a run of payload is summed or kept
rest = regsave          ; the block's bytes not yet taken
p = regsave + 2         ; the block's next byte
byte = tmp1             ; the byte just taken ("c" in the C)
n = tmp2                ; bytes of a run of payload
sum = tmp3              ; of the record's covered bytes so far
phase = tmp4            ; where in the stream, as the C's local
kind = sreg             ; the event to come

        ; enter lays the arguments below the decoder's pointer, from
        ; regsave on.
        .assert decoder = regsave + 4, lderror, "recpack_decode.s: ptr1 does not follow regsave"

        .code

; void recpack_begin(recpack_decoder *decoder, unsigned char *buffer)
_recpack_begin:
        ldy     #2
        jsr     enter
        ldy     #RPD_SIZE - 1
        lda     #0
:       sta     (decoder),y
        dey
        bpl     :-
        ldy     #RPD_BUFFER
        lda     event
        sta     (decoder),y
        iny
        lda     event+1
        sta     (decoder),y
        rts

; void recpack_window(recpack_decoder *decoder, unsigned int first,
;     unsigned int last)
_recpack_window:
        ldy     #4
        jsr     enter
        ; first in regsave+2, last in event; the size last + 1 - first.
        inc     event
        bne     :+
        inc     event+1
:       ldy     #RPD_WFIRST
        ldx     #$FE            ; the low bytes, then the high (zero page
        sec                     ; goes round)
:       lda     regsave+4,x
        sta     (decoder),y
        iny
        iny
        lda     event+2,x
        sbc     regsave+4,x
        sta     (decoder),y
        dey
        inx
        bne     :-
        rts

; recpack_event_kind recpack_decode_byte(recpack_decoder *decoder,
;     unsigned char byte, recpack_event *event): a block of the one byte,
; kept in the decoder.
_recpack_decode_byte:
        sta     event
        stx     event+1
        ; The byte, then the decoder's pointer, on the C stack.
        ldy     #2
        lda     (sp),y
        sta     decoder+1
        dey
        lda     (sp),y
        sta     decoder
        dey
        lda     (sp),y
        ldy     #RPD_BYTE
        sta     (decoder),y
        lda     sp
        clc
        adc     #3
        sta     sp
        bcc     :+
        inc     sp+1
:       tya
        clc
        adc     decoder
        sta     p
        sta     data
        lda     decoder+1
        adc     #0
        sta     p+1
        sta     data+1
        lda     #1
        sta     rest
        lsr
        sta     rest+1
        beq     decode          ; always

; recpack_event_kind recpack_decode(recpack_decoder *decoder,
;     const unsigned char *data, unsigned int size, recpack_event *event)
_recpack_decode:
        ldy     #6
        jsr     enter           ; size in rest, data in p
decode:
        ldy     #RPD_SUM
        lda     (decoder),y
        sta     sum
        ldy     #RPD_PHASE
        lda     (decoder),y
        sta     phase
        ldx     #RPK_NEED_INPUT
        stx     kind
        cmp     #RPP_FAULTED
        bcc     next
        ; A fault from before: nothing taken, the fault again.
        stx     rest
        stx     rest+1
        jmp     ended_fault

; Each pass takes a byte, or a run of payload.
next:
        lda     rest
        ora     rest+1
        bne     :+
        jmp     ended           ; all taken: NEED_INPUT
:       lda     phase
        cmp     #RPP_PAYLOAD
        beq     at_payload
        cmp     #RPP_KEPT
        beq     at_kept
take:
        ldy     #0
        lda     (p),y
        sta     byte
        inc     p
        bne     :+
        inc     p+1
:       lda     rest
        bne     :+
        dec     rest+1
:       dec     rest
        ; Each byte moves the phase on by one, unless its case says
        ; otherwise: to the case, with the byte in X and A.
        ldx     phase
        inc     phase
        lda     case_high,x
        pha
        lda     case_low,x
        pha
        lda     byte
        tax
        rts

; PAYLOAD and KEPT with none of the record left (only in a state made
; elsewhere): the byte is the checksum.
to_checksum:
        lda     #RPP_CHECKSUM
        sta     phase
        bne     take            ; always

; The bulk of an image: as much of the block as the record has left,
; handed over in one event and summed without a look at each byte.
at_payload:
        ldy     #RPD_PHASE
        lda     phase
        sta     (decoder),y
        ldy     #RPD_LEFT
        lda     (decoder),y
        beq     to_checksum
        jmp     payload

; Summed and kept at the record's next place in the buffer (only summed
; in a state made elsewhere that has no buffer), as much of the block as
; the record has left; on to the next pass.
at_kept:
        ldy     #RPD_LEFT
        lda     (decoder),y
        beq     to_checksum
        jsr     run_length      ; n, and the record's place: run
        ; The record's place in the buffer, from length less left.
        ldy     #RPD_LENGTH
        lda     (decoder),y
        ldy     #RPD_LEFT
        sec
        sbc     (decoder),y
        pha
        lda     (decoder),y
        sec
        sbc     n
        sta     (decoder),y
        bne     :+
        lda     #RPP_CHECKSUM
        sta     phase
:       jsr     add_address
        ldy     #RPD_BUFFER
        lda     (decoder),y
        sta     run
        iny
        lda     (decoder),y
        sta     run+1
        pla
        ora     #0
        ldx     run
        bne     :+
        ldx     run+1
        beq     @sum            ; no buffer: summed only
:       clc
        adc     run
        sta     run
        bcc     :+
        inc     run+1
:       ldy     #0
@keep:  lda     (p),y
        sta     (run),y
        clc
        adc     sum
        sta     sum
        iny
        cpy     n
        bne     @keep
        beq     @taken          ; always
@sum:   ldy     #0
        lda     sum
:       clc
        adc     (p),y
        iny
        cpy     n
        bne     :-
        sta     sum
@taken: jsr     take_run
        jmp     next

; n = the record's payload left (in A, not 0), or the block's rest if
; that is less; rest less n.
run_length:
        sta     n
        ldx     rest+1
        bne     :+
        cmp     rest
        bcc     :+
        ldx     rest
        stx     n
:       lda     rest
        sec
        sbc     n
        sta     rest
        bcs     :+
        dec     rest+1
:       rts

; p past the n bytes of a run.
take_run:
        lda     p
        clc
        adc     n
        sta     p
        bcc     :+
        inc     p+1
:       rts

; The decoder's address n on.
add_address:
        ldy     #RPD_ADDRESS
        lda     (decoder),y
        clc
        adc     n
        sta     (decoder),y
        iny
        lda     (decoder),y
        adc     #0
        sta     (decoder),y
        rts

; The call ends with kind, NEED_INPUT, ADDRESS or CHECKED: the phase and
; the sum back in the decoder, used and the offset in the event, and past
; a record the offset of the next, length + 3 on.
ended:
        jsr     put_phase_used
        ldy     #RPD_SUM
        lda     sum
        sta     (decoder),y
        jsr     put_offset
        lda     kind
        beq     :+
        ldy     #RPD_LENGTH
        lda     (decoder),y
        jsr     add_offset
        jsr     add_end
:       lda     kind
        ldx     #0
        rts

; The phase back in the decoder; event->used, the bytes taken, p less
; data.
put_phase_used:
        ldy     #RPD_PHASE
        lda     phase
        sta     (decoder),y
        ldy     #RPE_USED
        lda     p
        sec
        sbc     data
        sta     (event),y
        iny
        lda     p+1
        sbc     data+1
        sta     (event),y
        rts

; The decoder's offset into the event.
put_offset:
        ldy     #RPD_OFFSET+3
:       lda     (decoder),y
        iny
        iny
        sta     (event),y
        dey
        dey
        dey
        bpl     :-
        rts

; The decoder's offset 3 on (a record's bytes besides its payload, the
; end record's), or A on.
add_end:
        lda     #RPM_END_SIZE
add_offset:
        ldy     #RPD_OFFSET
        clc
        adc     (decoder),y
        sta     (decoder),y
        ldx     #3
:       bcc     :+
        iny
        lda     (decoder),y
        adc     #0
        sta     (decoder),y
        dex
        bne     :-
:       rts

; The event of a decoder at a fault (ended_fault), or past the end record
; (ended_complete): the phase back, used, and the offset.
ended_fault:
        jsr     put_phase_used
told_fault:
        jsr     put_offset
        ldy     #RPD_CODE
        lda     (decoder),y
        ldy     #RPE_FAULT
        sta     (event),y
        iny
        lda     #0
        sta     (event),y
        ldy     #RPD_EXPECTED
        lda     (decoder),y
        ldy     #RPE_EXPECTED
        sta     (event),y
        ldy     #RPD_FOUND
        lda     (decoder),y
        ldy     #RPE_FOUND
        sta     (event),y
        ldy     #RPD_ADDRESS
        lda     (decoder),y
        ldy     #RPE_ADDRESS
        sta     (event),y
        ldy     #RPD_ADDRESS+1
        lda     (decoder),y
        ldy     #RPE_ADDRESS+1
        sta     (event),y
        lda     #RPK_FAULT
        ldx     #0
        rts

ended_complete:
        jsr     put_phase_used
told_complete:
        jsr     put_offset
        ; The start address: the next byte's less the image's length;
        ; the count that length, or 65536 when full.
        ldy     #RPD_ADDRESS
        lda     (decoder),y
        ldy     #RPD_TAKEN
        sec
        sbc     (decoder),y
        ldy     #RPE_ADDRESS
        sta     (event),y
        ldy     #RPD_ADDRESS+1
        lda     (decoder),y
        ldy     #RPD_TAKEN+1
        sbc     (decoder),y
        ldy     #RPE_ADDRESS+1
        sta     (event),y
        ; The high bytes: 0, and 1 when full; the low: taken, and 0 when
        ; full.
        ldy     #RPD_FULL
        lda     (decoder),y
        cmp     #1              ; C: full, whatever its value
        lda     #0
        ldy     #RPE_COUNT+3
        sta     (event),y
        rol
        dey
        sta     (event),y
        tax
        dex                     ; $FF, or 0 when full
        stx     n
        ldy     #RPD_TAKEN
        lda     (decoder),y
        and     n
        ldy     #RPE_COUNT
        sta     (event),y
        ldy     #RPD_TAKEN+1
        lda     (decoder),y
        and     n
        ldy     #RPE_COUNT+1
        sta     (event),y
        lda     #RPK_COMPLETE
        ldx     #0
        rts

; recpack_event_kind recpack_finish(recpack_decoder *decoder,
;     recpack_event *event)
_recpack_finish:
        ldy     #2
        jsr     enter
        ldy     #RPE_USED
        lda     #0
        sta     (event),y
        iny
        sta     (event),y
        ; Before the header, where a record was due, or inside one: a
        ; fault with a byte of 0 and a sum of 0; nothing taken.
        ldy     #RPD_PHASE
        lda     (decoder),y
        tax
        cmp     #RPP_COMPLETE
        bne     :+
        jmp     told_complete
:       bcs     finish_told
        lda     #RPF_EMPTY_INPUT
        cpx     #RPP_HEADER_MARK
        beq     :+
        lda     #RPF_MISSING_END_RECORD
        cpx     #RPP_RECORD_MARK
        beq     :+
        lda     #RPF_CUT_SHORT
:       ldy     #RPD_CODE
        sta     (decoder),y
        lda     #0
        iny
        sta     (decoder),y
        iny
        sta     (decoder),y
        ldy     #RPD_PHASE
        lda     #RPP_FAULTED
        sta     (decoder),y
finish_told:
        jmp     told_fault

; A = the fault, found at byte with the sum so far; the decoder stays
; there.
fault:
        cmp     #RPF_BAD_HEADER_CHECKSUM
        bne     @put
        ; TEXT_HEX when this byte and the address bytes are ASCII hex
        ; digits.
        ldy     #RPD_ADDRESS+2
        lda     byte
@hex:   eor     #'0'            ; '0' to '9' to 0 to 9
        cmp     #10
        bcc     @digit
        ora     #$20            ; 'A' to 'F' and 'a' to 'f' to $71 to $76
        sbc     #$71            ; C set
        cmp     #6
        bcs     @not_hex
@digit: dey
        lda     (decoder),y
        cpy     #RPD_ADDRESS-1
        bne     @hex
        lda     #RPF_TEXT_HEX
        .byte   $2C             ; BIT abs: skips the next LDA
@not_hex:
        lda     #RPF_BAD_HEADER_CHECKSUM
@put:   ldy     #RPD_CODE
        sta     (decoder),y
        ; For a checksum, the sum with the byte is byte more than the one
        ; it should have been.
        lda     byte
        sec
        sbc     sum
        iny
        sta     (decoder),y
        lda     byte
        iny
        sta     (decoder),y
        lda     #RPP_FAULTED
        sta     phase
        jmp     ended_fault

; The cases.

; The two marks, each with its fault.
at_header_mark:
        ldy     #RPF_NOT_RECORD_IMAGE
        .byte   $2C             ; BIT abs: skips the next LDY
at_record_mark:
        ldy     #RPF_BAD_RECORD_MARK
        cpx     #RPM_MARK
        bne     :+
        jmp     next
:       tya
        bne     fault           ; always

at_header_high:
        stx     sum
        lda     #0
        ldy     #RPD_ADDRESS
        sta     (decoder),y
        iny
        txa
        sta     (decoder),y
        jmp     next

at_header_low:
        clc
        adc     sum
        sta     sum
        txa
        ldy     #RPD_ADDRESS
        ora     (decoder),y
        sta     (decoder),y
        jmp     next

at_header_sum:
        ; Counted as a record of 1 byte, 1 + 3 in the stream (at a fault
        ; the fault's code takes the length's place).
        ldy     #RPD_LENGTH
        lda     #1
        sta     (decoder),y
        txa
        clc
        adc     sum
        sta     sum
        beq     :+
        lda     #RPF_BAD_HEADER_CHECKSUM
        bne     fault           ; always
:       ldy     #RPD_ADDRESS
        lda     (decoder),y
        ldy     #RPE_ADDRESS
        sta     (event),y
        ldy     #RPD_ADDRESS+1
        lda     (decoder),y
        ldy     #RPE_ADDRESS+1
        sta     (event),y
        lda     #RPK_ADDRESS
        sta     kind
        jmp     ended

at_checksum:
        clc
        adc     sum
        sta     sum
        beq     :+
        lda     #RPF_BAD_CHECKSUM
        bne     fault_far       ; always
:       lda     #RPP_RECORD_MARK
        sta     phase
        ldy     #RPD_BUFFER
        lda     (decoder),y
        ldy     #RPE_PAYLOAD
        sta     (event),y
        ldy     #RPD_BUFFER+1
        lda     (decoder),y
        ldy     #RPE_PAYLOAD+1
        sta     (event),y
        ; The record's first address: the next one's less its length.
        ldy     #RPD_LENGTH
        lda     (decoder),y
        sta     n
        ldy     #RPE_LENGTH
        sta     (event),y
        iny
        lda     #0
        sta     (event),y
        ldy     #RPD_ADDRESS
        lda     (decoder),y
        sec
        sbc     n
        ldy     #RPE_ADDRESS
        sta     (event),y
        ldy     #RPD_ADDRESS+1
        lda     (decoder),y
        sbc     #0
        ldy     #RPE_ADDRESS+1
        sta     (event),y
        lda     #RPK_CHECKED
        sta     kind
        jmp     ended

at_end_last:
        txa
        bne     :+
        jmp     ended_complete
:       lda     #RPF_BAD_END_RECORD
fault_far:
        jmp     fault

at_complete:
        ; A byte after the end record: the fault's offset is past it.
        jsr     add_end
        lda     #RPF_DATA_AFTER_END
        bne     fault_far       ; always

at_record_length:
        ldy     #RPD_LENGTH
        sta     (decoder),y
        iny
        sta     (decoder),y
        sta     sum
        tax
        bne     :+
        lda     #RPP_END_LAST
        sta     phase
        jmp     next
:       ldy     #RPD_BUFFER
        lda     (decoder),y
        iny
        ora     (decoder),y
        beq     :+
        inc     phase           ; KEPT, not PAYLOAD
:       ldy     #RPD_FULL
        lda     (decoder),y
        bne     over_capacity
        ; In 16 bits: past 65536 the count goes round, and only 65536
        ; itself, round to 0, is no fault.
        ldy     #RPD_TAKEN
        txa
        clc
        adc     (decoder),y
        sta     (decoder),y
        iny
        lda     (decoder),y
        adc     #0
        sta     (decoder),y
        bcc     window
        dey
        ora     (decoder),y
        bne     over_capacity
        ldy     #RPD_FULL
        lda     #1
        sta     (decoder),y
        ; The window, when there is one (a size of 0 is all 65536):
        ; where the record starts in it, and the room from there on. The
        ; first address outside is the record's own or the window's end.
window:
        ldy     #RPD_WSIZE
        lda     (decoder),y
        iny
        ora     (decoder),y
        beq     fits
        ldy     #RPD_ADDRESS
        lda     (decoder),y
        ldy     #RPD_WFIRST
        sec
        sbc     (decoder),y
        sta     run
        ldy     #RPD_ADDRESS+1
        lda     (decoder),y
        ldy     #RPD_WFIRST+1
        sbc     (decoder),y
        sta     run+1
        ldy     #RPD_WSIZE
        lda     (decoder),y
        sec
        sbc     run
        sta     n
        iny
        lda     (decoder),y
        sbc     run+1
        bcc     outside         ; starts past the window's end
        bne     fits
        lda     n
        cmp     byte
        bcs     fits
        ; Ends past it: the first address outside, the window's end.
        jsr     add_address
outside:
        lda     #RPF_OUTSIDE_WINDOW
        .byte   $2C             ; BIT abs: skips the next LDA
over_capacity:
        lda     #RPF_OVER_CAPACITY
        jmp     fault
fits:
        jmp     next

; The run of payload: on the caller's decoder, in PAYLOAD with bytes left
; (A), sum its sum.
payload:
        jsr     run_length
        ldy     #RPD_LEFT
        lda     (decoder),y
        sec
        sbc     n
        sta     (decoder),y
        bne     :+
        lda     #RPP_CHECKSUM
        ldy     #RPD_PHASE
        sta     (decoder),y
:       ldy     #RPD_ADDRESS
        lda     (decoder),y
        ldy     #RPE_ADDRESS
        sta     (event),y
        ldy     #RPD_ADDRESS+1
        lda     (decoder),y
        ldy     #RPE_ADDRESS+1
        sta     (event),y
        jsr     add_address
        ldy     #RPE_PAYLOAD
        lda     p
        sta     (event),y
        iny
        lda     p+1
        sta     (event),y
        ldy     #RPE_LENGTH
        lda     n
        sta     (event),y
        iny
        lda     #0
        sta     (event),y
        jsr     put_offset
        ; Its sum plus the n bytes from p on; p past them.
        lda     p               ; from run = p + n - 256, Y from 256 - n to 0
        clc
        adc     n
        sta     p
        sta     run
        lda     p+1
        adc     #0
        sta     p+1
        tax
        dex
        stx     run+1
        lda     #0
        sec
        sbc     n
        tay
        lda     sum
:       clc
        adc     (run),y
        iny
        bne     :-
        ldy     #RPD_SUM
        sta     (decoder),y
        ldy     #RPE_USED
        lda     p
        sec
        sbc     data
        sta     (event),y
        iny
        lda     p+1
        sbc     data+1
        sta     (event),y
        lda     #RPK_PAYLOAD
        ldx     #0
        rts

; A/X = the last argument, Y = the bytes of the others on the C stack,
; the decoder's pointer the deepest: the last into event, the others,
; in their order there, into the zero page that ends with decoder (ptr1,
; right after regsave), all popped; data = p.
enter:
        sta     event
        stx     event+1
        tya
        pha
        ldx     #<(decoder + 1)
        dey
:       lda     (sp),y
        sta     0,x
        dex
        dey
        bpl     :-
        pla
        clc
        adc     sp
        sta     sp
        bcc     :+
        inc     sp+1
:       lda     p
        sta     data
        lda     p+1
        sta     data+1
        rts

        .rodata

; The cases of a byte by its phase, less one for RTS.
        .define cases at_header_mark - 1, at_header_high - 1, at_header_low - 1, at_header_sum - 1, at_record_mark - 1, at_record_length - 1, at_checksum - 1, at_checksum - 1, at_checksum - 1, at_end_last - 1, at_complete - 1
case_low:
        .lobytes cases
case_high:
        .hibytes cases
