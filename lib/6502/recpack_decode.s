; recpack_decode.s: recpack_decode.c for cc65, in ca65: the same five
; functions of recpack.h, with the same results, the same bytes written to
; the decoder and the event, and the same members left unwritten, in far
; less code and fewer cycles than the C takes there. cl65 builds it beside
; a program as it does any source (recpack_decode.inc beside it).
;
; cc65's calling convention (__fastcall__): the last argument in A/X, the
; others on the C stack, popped here; the result in A/X. A call works on
; the caller's decoder where it lies, keeping the phase and the sum in the
; zero-page locations cc65 leaves to assembly (ptr1-ptr4, tmp1-tmp4 and
; regsave) as the C keeps them in locals: as with the C on cc65, no
; call may be interrupted by another.

        .include "recpack_decode.inc"

        .importzp sp, regsave, ptr1, ptr2, ptr3, ptr4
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
        ldy     #3
        jsr     enter
        lda     regsave+3
        ldy     #RPD_BYTE
        sta     (decoder),y
        tya
        clc
        adc     decoder
        sta     p
        lda     decoder+1
        adc     #0
        sta     p+1
        jsr     set_data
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
        cmp     #RPP_FAULTED
        bcc     next
        ; A fault from before: nothing taken (p is data), the fault again.
        jmp     ended_fault

; Each pass takes a byte, or a run of payload.
next:
        lda     rest
        ora     rest+1
        bne     :+
        jmp     ended           ; all taken: A = NEED_INPUT
:       lda     phase
        cmp     #RPP_PAYLOAD
        beq     :+
        cmp     #RPP_KEPT
        bne     take
:       ldy     #RPD_LEFT
        lda     (decoder),y
        beq     to_checksum
        lda     phase
        lsr                     ; C: KEPT (7), not PAYLOAD (6)
        bcs     at_kept
        bcc     at_payload      ; always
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
        lda     case_at,x
        clc
        adc     #<(cases - 1)
        tay
        lda     #>(cases - 1)
        adc     #0
        pha
        tya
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
        ldx     #move_address
        jsr     move
        jsr     take_run
        ldy     #RPD_PHASE
        lda     phase
        sta     (decoder),y
        ; The run's event, and its sum.
payload:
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
        jsr     sum_run
        ldy     #RPD_SUM
        sta     (decoder),y
        jsr     put_used
        lda     #RPK_PAYLOAD
        ldx     #0
        rts

; Summed and kept at the record's next place in the buffer (only summed
; in a state made elsewhere that has no buffer), as much of the block as
; the record has left; on to the next pass.
at_kept:
        jsr     take_run
        ldy     #RPD_BUFFER+1
        lda     (decoder),y
        sta     run+1
        dey
        lda     (decoder),y
        sta     run
        ora     run+1
        beq     @sum            ; no buffer: summed only
        txa
        clc
        adc     run
        sta     run
        bcc     :+
        inc     run+1
:       ldy     #0
:       lda     (p),y
        sta     (run),y
        iny
        cpy     n
        bne     :-
@sum:   jsr     sum_run
        jmp     next

; A run of the record's payload, left bytes (not 0) or the block's
; rest if that is less: n, rest less n, left less n (and the phase
; CHECKSUM after the record's last), the address n on; X = the run's
; place in the record, length less left.
take_run:
        ldy     #RPD_LEFT
        lda     (decoder),y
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
:
        ldy     #RPD_LENGTH
        lda     (decoder),y
        ldy     #RPD_LEFT
        sec
        sbc     (decoder),y
        tax
        lda     (decoder),y
        sec
        sbc     n
        sta     (decoder),y
        bne     add_address
        lda     #RPP_CHECKSUM
        sta     phase
        ; on to add_address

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

; The sum plus the n bytes (1 to 255) from p on, in A and sum; p past
; them.
sum_run:
        ldy     #0
        lda     sum
:       clc
        adc     (p),y
        iny
        cpy     n
        bne     :-
        sta     sum
        tya
        clc
        adc     p
        sta     p
        bcc     :+
        inc     p+1
:       lda     sum
        rts


; The call ends with the event in A, NEED_INPUT, ADDRESS or CHECKED: the
; offset in the event (ended_moved: already there), the phase and the sum
; back in the decoder, used in the event, and past a record the offset of
; the next, length + 3 on.
ended:
        pha
        ldx     #move_offset
        jsr     move
ended_moved:
        jsr     put_phase_used
        ldy     #RPD_SUM
        lda     sum
        sta     (decoder),y
        pla
        pha
        beq     :+
        ldy     #RPD_LENGTH
        lda     (decoder),y
        jsr     add_offset
        jsr     add_end
:       pla
        ldx     #0
        rts

; The phase back in the decoder; event->used, the bytes taken, p less
; data.
put_phase_used:
        ldy     #RPD_PHASE
        lda     phase
        sta     (decoder),y
put_used:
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

; Decoder members into the event, pair by pair from move_from+X and
; move_to+X (a 0 from $80), up to a pair that goes nowhere.
move:
        lda     #0
        ldy     move_from,x
        bmi     :+
        lda     (decoder),y
:       ldy     move_to,x
        bmi     :+
        sta     (event),y
        inx
        bne     move            ; always
:       rts

; The decoder's offset 3 on (a record's bytes besides its payload, the
; end record's), or A on.
add_end:
        lda     #RPM_END_SIZE
add_offset:
        ldy     #RPD_OFFSET
        ldx     #4
        clc
:       adc     (decoder),y
        sta     (decoder),y
        bcc     :+
        lda     #0
        iny
        dex
        bne     :-
:       rts

; recpack_event_kind recpack_finish(recpack_decoder *decoder,
;     recpack_event *event)
_recpack_finish:
        ldy     #2
        jsr     enter           ; data = p: nothing taken
        ; Before the header, where a record was due, or inside one: a
        ; fault with a byte of 0 and a sum of 0.
        ldy     #RPD_PHASE
        lda     (decoder),y
        sta     phase
        cmp     #RPP_COMPLETE
        beq     ended_complete
        bcs     ended_fault
        tax
        lda     #RPF_EMPTY_INPUT
        cpx     #RPP_HEADER_MARK
        beq     :+
        lda     #RPF_MISSING_END_RECORD
        cpx     #RPP_RECORD_MARK
        beq     :+
        lda     #RPF_CUT_SHORT
:       ldx     #0
        stx     byte
        stx     sum
        jmp     fault

; The event of a decoder at a fault (ended_fault), or past the end record
; (ended_complete): the phase back, used, and the offset.
ended_fault:
        jsr     put_phase_used
told_fault:
        ldx     #move_fault
        jsr     move
        lda     #RPK_FAULT
        ldx     #0
        rts

ended_complete:
        jsr     put_phase_used
told_complete:
        ldx     #move_offset
        jsr     move
        ; The start address: the next byte's less the image's length;
        ; the count that length, or 65536 when full.
        ldy     #RPD_TAKEN+1
        lda     (decoder),y
        tax
        dey
        lda     (decoder),y
        jsr     start_address
        ldx     #move_count
        jsr     move
        ldy     #RPD_FULL
        lda     (decoder),y
        beq     :+
        lda     #0              ; full: 65536
        ldy     #RPE_COUNT
        sta     (event),y
        iny
        sta     (event),y
        iny
        lda     #1
        sta     (event),y
:       lda     #RPK_COMPLETE
        ldx     #0
        rts

; event->address = the decoder's address less A/X.
start_address:
        sta     run
        stx     run+1
        ldy     #RPD_ADDRESS
        lda     (decoder),y
        sec
        sbc     run
        ldy     #RPE_ADDRESS
        sta     (event),y
        ldy     #RPD_ADDRESS+1
        lda     (decoder),y
        sbc     run+1
        ldy     #RPE_ADDRESS+1
        sta     (event),y
        rts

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

; The cases, each less than 256 bytes from here.
cases:

; The two marks, each with its fault.
at_header_mark:
        ldy     #RPF_NOT_RECORD_IMAGE
        .byte   $2C             ; BIT abs: skips the next LDY
at_record_mark:
        ldy     #RPF_BAD_RECORD_MARK
        cpx     #RPM_MARK
        beq     next_far
        tya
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
:       ldx     #move_address  ; and the offset
        jsr     move
        lda     #RPK_ADDRESS
        pha
        jmp     ended_moved

next_far:
        jmp     next

at_checksum:
        clc
        adc     sum
        sta     sum
        beq     :+
        lda     #RPF_BAD_CHECKSUM
        bne     fault_far       ; always
:       lda     #RPP_RECORD_MARK
        sta     phase
        ldx     #move_checked
        jsr     move
        ; The record's first address: the next one's less its length.
        ldy     #RPD_LENGTH
        lda     (decoder),y
        ldx     #0
        jsr     start_address
        lda     #RPK_CHECKED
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
        bne     next_far        ; always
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
        bcc     set_data
        inc     sp+1
set_data:
        lda     p
        sta     data
        lda     p+1
        sta     data+1
        rts

        .rodata

; The moves: a fault's (code, expected, found), the address and the
; offset; a record's buffer as the payload, with its length.
move_from:
        .byte   RPD_CODE, $80, RPD_EXPECTED, RPD_FOUND
        .byte   RPD_ADDRESS, RPD_ADDRESS+1
        .byte   RPD_OFFSET, RPD_OFFSET+1, RPD_OFFSET+2, RPD_OFFSET+3, 0
        .byte   RPD_BUFFER, RPD_BUFFER+1, RPD_LENGTH, $80, 0
        .byte   RPD_TAKEN, RPD_TAKEN+1, $80, $80, 0
move_to:
        .byte   RPE_FAULT, RPE_FAULT+1, RPE_EXPECTED, RPE_FOUND
        .byte   RPE_ADDRESS, RPE_ADDRESS+1
        .byte   RPE_OFFSET, RPE_OFFSET+1, RPE_OFFSET+2, RPE_OFFSET+3, $FF
        .byte   RPE_PAYLOAD, RPE_PAYLOAD+1, RPE_LENGTH, RPE_LENGTH+1, $FF
        .byte   RPE_COUNT, RPE_COUNT+1, RPE_COUNT+2, RPE_COUNT+3, $FF
move_fault = 0
move_address = 4
move_offset = 6
move_checked = 11
move_count = 16
; The start address and the count, low byte and high.

; The cases of a byte by its phase, from cases on.
case_at:
        .byte   at_header_mark - cases, at_header_high - cases
        .byte   at_header_low - cases, at_header_sum - cases
        .byte   at_record_mark - cases, at_record_length - cases
        .byte   at_checksum - cases, at_checksum - cases, at_checksum - cases
        .byte   at_end_last - cases, at_complete - cases
