; rp6502.s: the record image decoder for the 6502, in ca65, for loaders
; that must keep up with a serial line: the phases, events, faults and
; offsets of recpack_decode_byte() and recpack_finish(), a byte a call,
; each payload byte stored at its address as it comes. The block entry,
; rp_block, is in rp6502_block.s. recpack(3), "The 6502 core", has the
; whole calling convention.
;
; Entries (each keeps X; D must be clear; none may be entered while
; another runs, from an interrupt say):
;   rp_begin   starts decoding an image, every address allowed
;   rp_window  the window: rp_wfirst, rp_wlast = the first and last
;              address the image may write, inclusive, going round past
;              FFFF when last < first; after rp_begin, before the first
;              record it is to guard, both stored anew for each call (the
;              size in rp_wlast); between records, the next length byte
;              reckons the room anew, once, at up to 200 cycles more
;   rp_restart starts decoding a new image with the window kept, as
;              recpack_restart(): the way back in step after a fault
;   rp_byte    A = the next byte of the stream; returns the event in A
;   rp_finish  the input has ended; returns the event in A
; What an event leaves: rp_offset (3 bytes, of the record concerned);
; rp_start (RP_ADDRESS, RP_COMPLETE: the start address); rp_address and
; rp_len (RP_CHECKED: the record's first address and its payload bytes);
; rp_count (3 bytes, RP_COMPLETE: image bytes); rp_fault, rp_expected,
; rp_found (RP_FAULT; rp_address too for RP_OUTSIDE_WINDOW). RP_PAYLOAD
; has stored the byte at RP_DST+Y, and its address is rp_ptr+Y.
;
; Options, as ca65 -D symbols:
;   RP_ZP=addr   the 17 bytes of state every record uses, at addr (else
;                in the ZEROPAGE segment): a zero-page address up to $EF
;   RP_RAM=addr  the other 10 bytes at addr, zero page or not (else in the
;                ZEROPAGE segment; with RP_BSS, in BSS); out of the zero
;                page they take more code
;   RP_CONFIG    include rp6502cfg.inc (from the -I path), which may set
;                RP_DST, a zero-page pointer to store the payload through
;                instead of rp_ptr, and RP_MAP, with a macro rp_map that
;                sets it at each data record's length byte, once taken:
;                the record's first byte then goes to RP_DST+rp_idx, its
;                address being rp_ptr+rp_idx. rp_map may use A and Y.

        .include "rp6502.inc"

        .ifdef RP_CONFIG
        .include "rp6502cfg.inc"
        .endif

RP_ZP_SIZE = 17
RP_RAM_SIZE = 10

        .ifdef RP_ZP
rp_zp = RP_ZP
        .else
        .segment "ZEROPAGE"
rp_zp:  .res RP_ZP_SIZE
        .endif
rp_found = rp_zp        ; these three in a row: the text hex test reads them
rp_ptr = rp_zp + 1      ; the next record's address less 256; in a record,
                        ; rp_ptr + rp_idx is the next payload byte's
rp_idx = rp_zp + 3      ; 256 - payload bytes to come, or 0 outside a payload
rp_sum = rp_zp + 4      ; of the record's covered bytes so far
rp_phase = rp_zp + 5    ; RP_AT_...
rp_len = rp_zp + 6      ; the record's payload bytes (the header's: 1)
rp_offset = rp_zp + 7   ; 3 bytes: the record's offset in the stream
rp_count = rp_zp + 10   ; 3 bytes: image bytes (at RP_COMPLETE; counted then)
rp_address = rp_zp + 13 ; the record's first address
rp_room = rp_zp + 15    ; the bytes the image may still write from the next
                        ; payload byte's record on: what the window and the
                        ; 65536 bytes leave, 65535 standing for 65536, or
                        ; less (then the length byte reckons it exactly)

        .ifdef RP_RAM
rp_ram = RP_RAM
        .elseif .defined(RP_BSS)
        .segment "BSS"
rp_ram: .res RP_RAM_SIZE
        .else
        .segment "ZEROPAGE"
rp_ram: .res RP_RAM_SIZE
        .endif
rp_wfirst = rp_ram      ; the window's first address
rp_wlast = rp_ram + 2   ; rp_window makes it the window's size, 0 for none
rp_wsize = rp_wlast
rp_start = rp_ram + 4
rp_fault = rp_ram + 6
rp_expected = rp_ram + 7
rp_wend = rp_ram + 8    ; rp_window makes it the address past the window,
                        ; less 256

        .ifndef RP_DST
RP_DST = rp_ptr
        .endif

        .code

; Each byte of a record is one call, and a serial loader has the time of
; one byte on the line for it: the work of a record is spread over its
; bytes. The checksum takes the record off the room left; the mark moves
; the offset and the address on; the length byte checks the record
; against the room in one comparison, and sets up its payload. What is
; slow (the exact room near its end, a fault, the count of image bytes)
; is done only where it is needed.

; A = the byte, Y = the fault it makes. The decoder stays there.
wrong:
        sta     rp_found
        tya
; A = the fault.
fault:
        sta     rp_fault
        lda     #RP_AT_FAULT
        sta     rp_phase
faulted:
        lda     #RP_FAULT
        rts

; A checksum that fails: Y = the phase, rp_found = the byte.
bad_sum:
        lda     #0
        sec
        sbc     rp_sum
        sta     rp_expected
        lda     #RP_BAD_CHECKSUM
        cpy     #RP_AT_HEADER_SUM + 1
        bcs     fault
        ; A header of three ASCII hex digits after its ':' is text hex:
        ; the high byte is back in rp_ptr+1 for the test.
        inc     rp_ptr+1
        ldy     #2
hex_digit:
        lda     rp_found,y
        eor     #'0'
        cmp     #10
        bcc     next_digit
        ora     #$20            ; 'A'-'F' and 'a'-'f' are now $71-$76
        sbc     #$71
        cmp     #6
        bcs     not_hex
next_digit:
        dey
        bpl     hex_digit
        lda     #RP_TEXT_HEX
        bne     fault
not_hex:
        lda     #RP_BAD_HEADER_CHECKSUM
        bne     fault

; A data record's checksum: the record is whole, and what it wrote is
; taken off the room.
at_sum:
        sta     rp_found
        clc
        adc     rp_sum
        bne     bad_sum
        lda     #RP_AT_RECORD_MARK
        sta     rp_phase
        lda     rp_room
        sec
        sbc     rp_len
        sta     rp_room
        bcs     :+
        dec     rp_room+1
:       lda     #RP_CHECKED
        rts

; A = the byte. Returns the event in A, Z set for RP_NEED_INPUT; for
; RP_PAYLOAD, Y such that the byte is at RP_DST+Y and its address is
; rp_ptr+Y. A payload byte takes 38 cycles, the JSR and RTS included.
rp_byte:
        ldy     rp_idx
        beq     not_payload
        sta     (RP_DST),y
        inc     rp_idx
        clc
        adc     rp_sum
        sta     rp_sum
        lda     #RP_PAYLOAD
        rts

; Every other byte goes to its phase's handler, with the byte in A and
; the phase in Y: the three of every record first. Any other phase is a
; fault.
not_payload:
        ldy     rp_phase
        cpy     #RP_AT_RECORD_MARK
        beq     at_mark
        bcc     header_far
        cpy     #RP_AT_RECORD_LENGTH
        beq     at_length
        cpy     #RP_AT_CHECKSUM
        beq     at_sum
        cpy     #RP_AT_END_LAST
        beq     at_end_last_far
        cpy     #RP_AT_COMPLETE
        bne     faulted
; A byte after the end record: the offset moves past it, 3 bytes.
        sta     rp_found
        ldy     #0
        beq     mark_offset     ; always

; A record's mark: the offset moves on to the record that begins here,
; past the one before, of rp_len + 3 bytes, and so does the address.
; Entered at mark_offset with Y not RP_MARK, the offset moves and the
; fault of the phase follows (not_mark).
at_mark:
        tay
mark_offset:
        lda     rp_len
        sec
        adc     rp_offset       ; + rp_len + 1
        bcs     past_page
        adc     #2
        sta     rp_offset
        bcs     carry
moved:  cpy     #RP_MARK
        bne     not_mark_far
        lda     rp_ptr
        sta     rp_address
        ldy     rp_ptr+1
        iny
        sty     rp_address+1
        lda     #RP_AT_RECORD_LENGTH
        sta     rp_phase
        lda     #RP_NEED_INPUT
        rts
past_page:
        adc     #1              ; C set: + 2
        sta     rp_offset
        bcc     carry
        inc     rp_offset+1     ; into a second page
        bne     carry
        inc     rp_offset+2
carry:  inc     rp_offset+1
        bne     moved
        inc     rp_offset+2
        bne     moved           ; always
header_far:
        jmp     header_phase
not_mark_far:
        jmp     not_mark
at_end_last_far:
        jmp     at_end_last

; A record's length byte: 0 for the end record; else the record must fit
; in the room left, and its payload begins: rp_idx counts up from 256 -
; length to 0, at the checksum, and rp_ptr + rp_idx is the next byte's
; address. Less than 256 bytes of room: the record fits in it, or the room
; is reckoned again exactly, which faults or finds it fits after all.
near_the_end:
        cmp     rp_room
        bcc     fits
        beq     fits
        jmp     no_room
end_record:
        lda     #RP_AT_END_LAST
        sta     rp_phase
        bne     need_input
at_length:
        sta     rp_len
        tay
        beq     end_record
        sta     rp_sum
        ldy     rp_room+1
        beq     near_the_end
fits:   clc
        adc     rp_ptr
        sta     rp_ptr
        bcc     :+
        inc     rp_ptr+1
:       lda     #0
        sec
        sbc     rp_len
        sta     rp_idx
        lda     #RP_AT_CHECKSUM
        sta     rp_phase
        .ifdef RP_MAP
        rp_map
        .endif
need_input:
        lda     #RP_NEED_INPUT
        rts

; The header: its mark, its start address, high byte then low, summed,
; and its checksum. rp_ptr becomes the first record's address less 256,
; and the header counts as a record of 1 byte (1 + 3 in the stream). What
; the window leaves from the start is reckoned as it comes, for the room
; at the checksum.
header_phase:
        cpy     #RP_AT_HEADER_SUM
        beq     at_header_sum
        cpy     #RP_AT_HEADER_HIGH
        bcc     at_header_mark
        beq     at_high
at_low:
        sta     rp_ptr
        sta     rp_start
        clc
        adc     rp_sum
        sta     rp_sum
        lda     rp_wend
        sec
        sbc     rp_ptr
        sta     rp_room
        lda     rp_wend+1
        sbc     rp_ptr+1
        sta     rp_room+1
next_phase:
        inc     rp_phase
        lda     #RP_NEED_INPUT
        rts
at_high:
        sta     rp_start+1
        sta     rp_sum
        tay
        dey
        sty     rp_ptr+1
        ldy     #1
        sty     rp_len
        bne     next_phase
at_header_mark:
        ldy     #RP_NOT_RECORD_IMAGE
        cmp     #RP_MARK
        beq     next_phase
        bne     wrong_far

; The header's checksum. The room: all 65536 bytes (65535), or what the
; window leaves from the start address (rp_wend - rp_ptr), none when it is
; outside.
at_header_sum:
        sta     rp_found
        clc
        adc     rp_sum
        bne     bad_sum_far
        lda     #RP_AT_RECORD_MARK
        sta     rp_phase
        lda     rp_wsize
        ora     rp_wsize+1
        beq     all_room
        lda     rp_wsize        ; inside when rp_room <= rp_wsize
        cmp     rp_room
        lda     rp_wsize+1
        sbc     rp_room+1
        bcs     room_set
        lda     #0
        beq     set_room
all_room:
        lda     #$FF
set_room:
        sta     rp_room
        sta     rp_room+1
room_set:
        lda     #RP_ADDRESS
        rts
bad_sum_far:
        jmp     bad_sum

; The end record's last byte: the image is complete.
at_end_last:
        ldy     #RP_BAD_END_RECORD
        cmp     #0
        bne     wrong_far
        inc     rp_phase
        jsr     count_bytes
complete:
        lda     #RP_COMPLETE
        rts
wrong_far:
        jmp     wrong

; The offset has moved past the record before, where no mark came: a bad
; mark (Y the byte), a byte after the end record (rp_found), or the end
; of the input (rp_finish, rp_phase RP_AT_END_LAST then).
not_mark:
        lda     rp_phase
        cmp     #RP_AT_RECORD_MARK
        bne     :+
        tya
        ldy     #RP_BAD_RECORD_MARK
        bne     wrong_far
:       cmp     #RP_AT_COMPLETE
        lda     #RP_DATA_AFTER_END
        bcs     fault_far
        lda     #RP_MISSING_END_RECORD
fault_far:
        jmp     fault

; The input has ended: RP_COMPLETE again past the end record, else the
; fault of an input that stopped there.
rp_finish:
        ldy     rp_phase
        cpy     #RP_AT_COMPLETE
        beq     complete
        bcs     fault_again
        lda     #0
        sta     rp_idx
        sta     rp_found
        cpy     #RP_AT_RECORD_MARK
        bne     :+
        ldy     #RP_AT_END_LAST ; for not_mark: the end of the input
        sty     rp_phase
        tay
        beq     mark_offset_far ; always
:       lda     #RP_EMPTY_INPUT
        cpy     #RP_AT_HEADER_MARK
        beq     fault_far
        lda     #RP_CUT_SHORT
        bne     fault_far
fault_again:
        lda     #RP_FAULT
        rts
mark_offset_far:
        jmp     mark_offset

; rp_count = the image bytes before the next record: from the start
; address to rp_ptr + 256, all 65536 when that is 0 after a data record.
; A only.
count_bytes:
        lda     #0
        sta     rp_count+2
        lda     rp_ptr
        sec
        sbc     rp_start
        sta     rp_count
        lda     rp_ptr+1
        sbc     rp_start+1
        clc
        adc     #1
        sta     rp_count+1
        ora     rp_count
        bne     :+
        lda     rp_offset       ; past the header and a data record?
        cmp     #RP_MARK_AFTER_HEADER + 1
        lda     rp_offset+1
        ora     rp_offset+2
        bcs     full
        beq     :+
full:   inc     rp_count+2
:       rts
RP_MARK_AFTER_HEADER = 4        ; the first record's offset

; The record of rp_len bytes at the length byte, where it does not fit in
; the room as counted (after rp_window between records, none is): the
; room again, exactly, the 65536 bytes' and the window's least; then the
; record fits, or it is over 65536 bytes with those before it (65536
; exactly is no fault), or outside the window, at its start or at the
; window's end. rp_count holds the window's room meanwhile; Y is 1 where
; all 65536 are left.
no_room:
        jsr     count_bytes     ; 65536 less it left: 0 for 0 or 65536
        ldy     #0
        lda     #0
        sec
        sbc     rp_count
        sta     rp_room
        lda     #0
        sbc     rp_count+1
        sta     rp_room+1
        ora     rp_room
        bne     :+
        lda     rp_count+2      ; 65536 before it?
        bne     over_capacity
        iny
        bne     window_check    ; always
:       lda     rp_room+1
        bne     window_check
        lda     rp_room
        cmp     rp_len
        bcc     over_capacity
window_check:
        lda     rp_wsize
        ora     rp_wsize+1
        beq     room_found
        lda     rp_wend
        sec
        sbc     rp_ptr
        sta     rp_count
        lda     rp_wend+1
        sbc     rp_ptr+1
        sta     rp_count+1
        lda     rp_wsize        ; outside: none left
        cmp     rp_count
        lda     rp_wsize+1
        sbc     rp_count+1
        bcs     :+
        lda     #0
        sta     rp_count
        sta     rp_count+1
:       lda     rp_count+1
        bne     :+
        lda     rp_count
        cmp     rp_len
        bcc     outside
:       tya                     ; the window's room where it is the less
        bne     window_room
        lda     rp_count
        cmp     rp_room
        lda     rp_count+1
        sbc     rp_room+1
        bcs     room_found
window_room:
        lda     rp_count
        sta     rp_room
        lda     rp_count+1
        sta     rp_room+1
room_found:
        lda     rp_len
        jmp     fits
over_capacity:
        lda     #RP_OVER_CAPACITY
length_fault:
        ldy     rp_len
        sty     rp_found
        jmp     fault
outside:
        adc     rp_ptr          ; C clear: rp_count + rp_ptr + 256
        sta     rp_address
        lda     rp_ptr+1
        adc     #1
        sta     rp_address+1
        lda     #RP_OUTSIDE_WINDOW
        bne     length_fault

; rp_wfirst, rp_wlast: the window. A only. Between records the room is
; reckoned anew at the next length byte.
rp_window:
        lda     rp_wlast
        clc
        adc     #1
        sta     rp_wend
        lda     rp_wlast+1
        adc     #$FF            ; less 256
        sta     rp_wend+1
        lda     rp_wend
        sec
        sbc     rp_wfirst
        sta     rp_wsize
        lda     rp_wend+1
        sbc     rp_wfirst+1
        sta     rp_wsize+1
        inc     rp_wsize+1      ; back the 256
        lda     rp_phase
        cmp     #RP_AT_RECORD_MARK
        bne     :+
        lda     #0
        sta     rp_room
        sta     rp_room+1
:       rts

; A and Y only.
rp_begin:
        lda     #0
        sta     rp_wsize
        sta     rp_wsize+1
; A new image with the window kept.
rp_restart:
        lda     #0
        ldy     #RP_ZP_SIZE - 1
:       sta     rp_zp,y
        dey
        bpl     :-
        rts
