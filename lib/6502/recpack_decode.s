; recpack_decode.s: recpack_decode.c for cc65, in ca65: the same five
; functions of recpack.h, with the same results, the same bytes written to
; the decoder and the event, and the same members left unwritten, in far
; less code than the C takes there and, without a record buffer, in fewer
; cycles (a lent buffer is filled a byte at a time). cl65 builds it beside
; a program as it does any source (recpack_decode.inc beside it).
;
; cc65's calling convention (__fastcall__): the last argument in A/X, the
; others on the C stack, popped here; the result in A/X. A call works on
; a copy of the decoder in static scratch (absolute addresses take less
; code than the caller's pointer), and in the zero-page locations cc65
; leaves to assembly (ptr1-ptr4, tmp1-tmp4, sreg, regsave): as with the
; C on cc65, no call may be interrupted by another.

        .include "recpack_decode.inc"

        .importzp sp, sreg, regsave, ptr1, ptr2, ptr3, ptr4
        .importzp tmp1, tmp2, tmp3
        .export _recpack_begin, _recpack_window, _recpack_decode
        .export _recpack_decode_byte, _recpack_finish

decoder = ptr1          ; the caller's recpack_decoder
event = ptr2            ; the caller's recpack_event
data = ptr3             ; the block's first byte
run = ptr4              ; a run of bytes less 256 (see sum_run)
rest = regsave          ; the block's bytes not yet taken
p = regsave + 2         ; the block's next byte
byte = tmp1             ; the byte just taken ("c" in the C)
n = tmp2                ; bytes of a run of payload
sum = tmp3              ; of the record's covered bytes so far

        ; enter lays the arguments below the decoder's pointer, from
        ; regsave on.
        .assert decoder = regsave + 4, lderror, "recpack_decode.s: ptr1 does not follow regsave"

        .bss

; The decoder, for the length of a call, and a 0 for the event's moves.
d:      .res RPD_SIZE
zero:   .res 1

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
        ; Most calls come in PAYLOAD, and go out from there: straight to
        ; the run, on the caller's decoder.
        ldy     #RPD_PHASE
        lda     (decoder),y
        cmp     #RPP_PAYLOAD
        bne     :+
        lda     rest
        ora     rest+1
        beq     :+
        ldy     #RPD_LEFT
        lda     (decoder),y
        beq     :+
        ldy     #RPD_SUM
        lda     (decoder),y
        sta     sum
        jmp     payload
:       jsr     load
        jsr     place
        lda     d+RPD_SUM
        sta     sum
        lda     d+RPD_PHASE
        cmp     #RPP_FAULTED
        bcs     told            ; a fault from before: nothing taken

; Each pass takes a byte, or a run of payload.
next:
        ldx     #move_offset
        lda     rest
        ora     rest+1
        beq     ended           ; A = RPK_NEED_INPUT
        ; PAYLOAD takes a run of the record; KEPT, and PAYLOAD with none
        ; of it left (only in a state made elsewhere), a byte at a time.
        lda     d+RPD_PHASE
        cmp     #RPP_PAYLOAD
        bne     take
        ldx     d+RPD_LEFT
        beq     take            ; nothing left: see at_kept
        jsr     store
        jmp     payload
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
        ; otherwise: to the case, with the byte in X and the sum with it
        ; in A.
        ldx     d+RPD_PHASE
        inc     d+RPD_PHASE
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
        clc
        adc     sum
        rts

; The call ends at A = the event, NEED_INPUT, ADDRESS or CHECKED, X = the
; move of the members it takes from the decoder.
ended:
        pha                     ; the event, to the end
        lda     sum
        sta     d+RPD_SUM
        jsr     move
        pla
        pha
        beq     returned
        ; Past a record: the offset of the next, length + 3 on.
        lda     d+RPD_LENGTH
        jsr     add_offset
        jsr     add_end
returned:
        jsr     store
; event->used: the bytes taken, p less data; the event from the stack.
returned_used:
        ldy     #RPE_USED
        lda     p
        sec
        sbc     data
        sta     (event),y
        iny
        lda     p+1
        sbc     data+1
        sta     (event),y
        pla
        ldx     #0
        rts

; The event of a decoder at a fault, or past the end record.
told:
        ldx     #move_fault
        lda     d+RPD_PHASE
        cmp     #RPP_FAULTED
        bcs     :+
        ldx     #move_offset
:       jsr     move            ; keeps C
        lda     #RPK_FAULT
        bcs     told_kind
        ; The start address: the next byte's less the image's length;
        ; the count that length, or 65536 when full.
        ldy     #RPE_ADDRESS
        lda     d+RPD_ADDRESS
        sec
        sbc     d+RPD_TAKEN
        sta     (event),y
        iny
        lda     d+RPD_ADDRESS+1
        sbc     d+RPD_TAKEN+1
        sta     (event),y
        ; The high bytes: 0, and 1 when full; the low: taken, and 0 when
        ; full.
        ldy     #RPE_COUNT+3
        lda     #0
        sta     (event),y
        dey
        ldx     d+RPD_FULL
        cpx     #1              ; C: full, whatever its value
        rol
        sta     (event),y
        tax
        dex                     ; $FF, or 0 when full
:       dey
        txa
        and     d+RPD_TAKEN-RPE_COUNT,y
        sta     (event),y
        cpy     #RPE_COUNT
        bne     :-
        lda     #RPK_COMPLETE
told_kind:
        pha
        bne     returned        ; always

; recpack_event_kind recpack_finish(recpack_decoder *decoder,
;     recpack_event *event)
_recpack_finish:
        ldy     #2
        jsr     enter
        jsr     load
        ; Before the header, where a record was due, or inside one: a
        ; fault found at a byte of 0 with a sum of 0; nothing taken.
        lda     #RPF_EMPTY_INPUT
        ldx     d+RPD_PHASE
        beq     :+
        lda     #RPF_MISSING_END_RECORD
        cpx     #RPP_RECORD_MARK
        beq     :+
        lda     #RPF_CUT_SHORT
        cpx     #RPP_COMPLETE
        bcs     told
:       ldx     #0
        stx     byte
        stx     sum

; A = the fault, found at byte; the decoder stays there.
fault:
        ldx     byte
        stx     d+RPD_FOUND
        cmp     #RPF_BAD_HEADER_CHECKSUM
        bne     :++
        ; TEXT_HEX when this byte and the address bytes are ASCII hex
        ; digits.
        ldx     #2
        lda     byte
@hex:   eor     #'0'            ; '0' to '9' to 0 to 9
        cmp     #10
        bcc     @digit
        ora     #$20            ; 'A' to 'F' and 'a' to 'f' to $71 to $76
        sbc     #$71            ; C set
        cmp     #6
        bcs     :+
@digit: lda     d+RPD_ADDRESS-1,x
        dex
        bpl     @hex
        lda     #RPF_TEXT_HEX
        .byte   $2C             ; BIT abs: skips the next LDA
:       lda     #RPF_BAD_HEADER_CHECKSUM
:       sta     d+RPD_CODE
        ; For a checksum, the sum with the byte is byte more than the one
        ; it should have been.
        lda     byte
        sec
        sbc     sum
        sta     d+RPD_EXPECTED
        lda     #RPP_FAULTED
        sta     d+RPD_PHASE
        jmp     told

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
        stx     d+RPD_ADDRESS+1
        stx     sum
        lda     #0
        sta     d+RPD_ADDRESS
        beq     next_far        ; always

at_header_low:
        sta     sum
        txa
        ora     d+RPD_ADDRESS
        sta     d+RPD_ADDRESS
next_far:
        jmp     next

at_header_sum:
        ; Counted as a record of 1 byte, 1 + 3 in the stream (at a fault
        ; the fault's code takes the length's place). The flags are the
        ; sum's.
        sta     sum
        bne     :+
        ldx     #1
        stx     d+RPD_LENGTH
        lda     #RPK_ADDRESS
        ldx     #move_address
        jmp     ended
:       lda     #RPF_BAD_HEADER_CHECKSUM
        bne     fault           ; always

at_checksum:
        sta     sum
        tay
        beq     :+
        lda     #RPF_BAD_CHECKSUM
        bne     fault_far       ; always
:       lda     #RPP_RECORD_MARK
        sta     d+RPD_PHASE
        ldx     #move_checked
        jsr     move
        ; The record's first address: the next one's less its length.
        ldy     #RPE_ADDRESS
        lda     d+RPD_ADDRESS
        sec
        sbc     d+RPD_LENGTH
        sta     (event),y
        iny
        lda     d+RPD_ADDRESS+1
        sbc     #0
        sta     (event),y
        lda     #RPK_CHECKED
        ldx     #move_offset
        jmp     ended

; A byte summed, and kept at run + n, the record's next place in the
; buffer (only summed in a state made elsewhere that has no buffer); the
; phase stays KEPT up to the record's last.
at_kept:
        ; With none left (only in a state made elsewhere, in KEPT or in
        ; PAYLOAD) the byte is the checksum, and at_checksum sets the
        ; phase whatever it was.
        ldy     d+RPD_LEFT
        beq     at_checksum
        sta     sum
        lda     d+RPD_BUFFER
        ora     d+RPD_BUFFER+1
        beq     :++
        ldy     n
        txa
        sta     (run),y
        inc     n
        bne     :+
        inc     run+1
:
:       inc     d+RPD_ADDRESS
        bne     :+
        inc     d+RPD_ADDRESS+1
:       dec     d+RPD_LEFT
        beq     :+
        dec     d+RPD_PHASE
:       jmp     next

at_end_last:
        txa
        bne     :+
        jmp     told            ; COMPLETE
:       lda     #RPF_BAD_END_RECORD
fault_far:
        jmp     fault

at_complete:
        ; A byte after the end record: the fault's offset is past it.
        jsr     add_end
        lda     #RPF_DATA_AFTER_END
        bne     fault_far       ; always

at_record_length:
        stx     d+RPD_LENGTH
        stx     d+RPD_LEFT
        stx     sum
        txa
        bne     :+
        ldx     #RPP_END_LAST
        stx     d+RPD_PHASE
        bne     fits            ; always (the place is harmless)
:       lda     d+RPD_BUFFER
        ora     d+RPD_BUFFER+1
        beq     :+
        inc     d+RPD_PHASE     ; KEPT, not PAYLOAD
:       lda     d+RPD_FULL
        bne     over_capacity
        ; In 16 bits: past 65536 the count goes round, and only 65536
        ; itself, round to 0, is no fault.
        txa                     ; the byte still
        clc
        adc     d+RPD_TAKEN
        sta     d+RPD_TAKEN
        bcc     :+
        inc     d+RPD_TAKEN+1
        bne     :+
        tax
        bne     over_capacity
        inc     d+RPD_FULL
        ; The window, when there is one (a size of 0 is all 65536):
        ; where the record starts in it, and the room from there on. The
        ; first address outside is the record's own or the window's end.
:       lda     d+RPD_WSIZE
        ora     d+RPD_WSIZE+1
        beq     fits
        lda     d+RPD_ADDRESS
        sec
        sbc     d+RPD_WFIRST
        sta     run
        lda     d+RPD_ADDRESS+1
        sbc     d+RPD_WFIRST+1
        sta     run+1
        lda     d+RPD_WSIZE
        sec
        sbc     run
        tax
        lda     d+RPD_WSIZE+1
        sbc     run+1
        bcc     outside         ; starts past the window's end
        bne     fits
        cpx     byte
        bcs     fits
        txa                     ; ends past it
        clc
        adc     d+RPD_ADDRESS
        sta     d+RPD_ADDRESS
        bcc     outside
        inc     d+RPD_ADDRESS+1
outside:
        lda     #RPF_OUTSIDE_WINDOW
        .byte   $2C             ; BIT abs: skips the next LDA
over_capacity:
        lda     #RPF_OVER_CAPACITY
        jmp     fault
fits:
        jsr     place
        jmp     next

; The buffer's place for the record's next byte, run + n: the buffer,
; and length less left, as at the start of a run of it.
place:
        lda     d+RPD_LENGTH
        sec
        sbc     d+RPD_LEFT
        sta     n
        lda     d+RPD_BUFFER
        sta     run
        lda     d+RPD_BUFFER+1
        sta     run+1
        rts

; The bulk of an image: as much of the block as the record has left,
; handed over in one event and summed without a look at each byte. On
; the caller's decoder, in PAYLOAD with bytes left, sum its sum.
payload:
        ldy     #RPD_LEFT
        lda     (decoder),y
        ; n = left, or the block's rest if that is less.
        sta     n
        ldx     rest+1
        bne     :+
        cmp     rest
        bcc     :+
        ldx     rest
        stx     n
:       sec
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
        clc
        adc     n
        ldy     #RPD_ADDRESS
        sta     (decoder),y
        iny
        lda     (decoder),y
        ldy     #RPE_ADDRESS+1
        sta     (event),y
        adc     #0
        ldy     #RPD_ADDRESS+1
        sta     (decoder),y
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
        ; The offset, at 2 on in the event.
        ldy     #RPD_OFFSET+3
:       lda     (decoder),y
        iny
        iny
        sta     (event),y
        dey
        dey
        dey
        bpl     :-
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
        lda     #RPK_PAYLOAD
        pha
        jmp     returned_used


; The decoder's offset 3 on (a record's bytes besides its payload, the
; end record's), or A on.
add_end:
        lda     #RPM_END_SIZE
add_offset:
        clc
        adc     d+RPD_OFFSET
        sta     d+RPD_OFFSET
        bcc     :+
        inc     d+RPD_OFFSET+1
        bne     :+
        inc     d+RPD_OFFSET+2
        bne     :+
        inc     d+RPD_OFFSET+3
:       rts

; Decoder members into the event, pair by pair from move_from+X and
; move_to+X, up to a pair that goes nowhere.
move:
        ldy     move_from,x
        lda     d,y
        ldy     move_to,x
        bmi     :+
        sta     (event),y
        inx
        bne     move
:       rts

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

; The decoder copied in, and zero made 0.
load:
        ldy     #RPD_SIZE - 1
:       lda     (decoder),y
        sta     d,y
        dey
        bpl     :-
        iny
        sty     zero
        rts

; The copy back to the caller's decoder.
store:
        ldy     #RPD_SIZE - 1
:       lda     d,y
        sta     (decoder),y
        dey
        bpl     :-
        rts

        .rodata

; The cases of a byte by its phase, from cases on.
case_at:
        .byte   at_header_mark - cases, at_header_high - cases
        .byte   at_header_low - cases, at_header_sum - cases
        .byte   at_record_mark - cases, at_record_length - cases
        .byte   at_kept - cases, at_kept - cases, at_checksum - cases
        .byte   at_end_last - cases, at_complete - cases

; The moves: a fault's (code, expected, found, address, offset), the
; address and offset, the offset; and a record's buffer as the payload,
; with its length.
move_from:
        .byte   RPD_CODE, RPD_SIZE, RPD_EXPECTED, RPD_FOUND
        .byte   RPD_ADDRESS, RPD_ADDRESS+1
        .byte   RPD_OFFSET, RPD_OFFSET+1, RPD_OFFSET+2, RPD_OFFSET+3, 0
        .byte   RPD_BUFFER, RPD_BUFFER+1, RPD_LENGTH, RPD_SIZE, 0
move_to:
        .byte   RPE_FAULT, RPE_FAULT+1, RPE_EXPECTED, RPE_FOUND
        .byte   RPE_ADDRESS, RPE_ADDRESS+1
        .byte   RPE_OFFSET, RPE_OFFSET+1, RPE_OFFSET+2, RPE_OFFSET+3, $FF
        .byte   RPE_PAYLOAD, RPE_PAYLOAD+1, RPE_LENGTH, RPE_LENGTH+1, $FF
move_fault = 0
move_address = 4
move_offset = 6
move_checked = 11
