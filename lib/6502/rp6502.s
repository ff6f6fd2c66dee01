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
;              record it is to guard, both stored anew for each call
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
                        ; 65536 bytes leave, 65535 standing for 65536

        .ifdef RP_RAM
rp_ram = RP_RAM
        .elseif .defined(RP_BSS)
        .segment "BSS"
rp_ram: .res RP_RAM_SIZE
        .else
        .segment "ZEROPAGE"
rp_ram: .res RP_RAM_SIZE
        .endif
rp_wfirst = rp_ram      ; rp_window makes it the window's first address
rp_wbase = rp_wfirst    ; less 256, and
rp_wlast = rp_ram + 2   ; this its size, 0 for none
rp_wsize = rp_wlast
rp_start = rp_ram + 4
rp_fault = rp_ram + 6
rp_expected = rp_ram + 7
rp_wend = rp_ram + 8    ; rp_window makes it the address past the window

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

; A checksum that fails.
bad_sum:
        lda     #0
        sec
        sbc     rp_sum
        sta     rp_expected
        lda     #RP_BAD_CHECKSUM
        cpy     #RP_AT_HEADER_SUM + 1
        bcs     sum_fault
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
        bne     sum_fault
not_hex:
        lda     #RP_BAD_HEADER_CHECKSUM
sum_fault:
        jmp     fault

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
        cpy     #RP_AT_RECORD_LENGTH
        beq     at_length
        cpy     #RP_AT_RECORD_MARK
        beq     at_mark
        bcc     header_phase
        cpy     #RP_AT_CHECKSUM
        beq     at_sum
        jmp     other_phase
; The header's checksum first: its byte has the most to do.
header_phase:
        cpy     #RP_AT_HEADER_SUM
        bne     :+
        jmp     at_header_sum
:       cpy     #RP_AT_HEADER_HIGH
        bcc     at_header_mark_far
        bne     at_low_far
        jmp     at_high
at_low_far:
        jmp     at_low
at_header_mark_far:
        jmp     at_header_mark

; A record's mark: the offset moves on to the record that begins here,
; past the one before, of rp_len + 3 bytes, and so does the address.
at_mark:
        cmp     #RP_MARK
        bne     bad_mark
        lda     rp_len
        sec
        adc     rp_offset       ; + rp_len + 1
        bcs     past_page
        adc     #2
        sta     rp_offset
        bcs     carry
moved:  lda     rp_ptr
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
bad_mark:
        sta     rp_found
        jsr     next_offset
        lda     rp_found
        ldy     #RP_BAD_RECORD_MARK
        jmp     wrong

; A record's length byte: 0 for the end record; else the record must fit
; in the room left, and its payload begins: rp_idx counts up from 256 -
; length to 0, at the checksum, and rp_ptr + rp_idx is the next byte's
; address. Less than 256 bytes of room: the record fits in it, or the room
; is reckoned again exactly, which faults or finds it fits after all.
near_the_end:
        cmp     rp_room
        bcc     fits
        beq     fits
        jmp     check_exactly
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

; The offset past the record before, of rp_len + 3 bytes. A only.
next_offset:
        lda     rp_len
        sec
        adc     #2
        bcc     :+
        inc     rp_offset+1
        bne     :+
        inc     rp_offset+2
:       clc
        adc     rp_offset
        sta     rp_offset
        bcc     :+
        inc     rp_offset+1
        bne     :+
        inc     rp_offset+2
:       rts

; The phases of the end record, and after it.
other_phase:
        cpy     #RP_AT_END_LAST
        bne     :+
        jmp     at_end_last
:       cpy     #RP_AT_COMPLETE
        bne     faulted
; A byte after the end record.
        sta     rp_found
        jsr     next_offset
        lda     #RP_DATA_AFTER_END
        bne     fault

at_header_mark:
        ldy     #RP_NOT_RECORD_IMAGE
        cmp     #RP_MARK
        beq     next_phase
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

; The header's start address, high byte then low, summed: rp_ptr becomes
; the first record's address less 256, and the header counts as a record
; of 1 byte (1 + 3 in the stream). What the window leaves from the start
; is reckoned as it comes, for the room at the checksum.
at_high:
        sta     rp_start+1
        sta     rp_sum
        tay
        dey
        sty     rp_ptr+1
        ldy     #1
        sty     rp_len
        bne     next_phase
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
        sbc     rp_start+1
        sta     rp_room+1
next_phase:
        inc     rp_phase
        lda     #RP_NEED_INPUT
        rts

; The header's checksum. The room: all 65536 bytes (65535), or what the
; window leaves from the start address (rp_wend - start), none when it is
; outside.
at_header_sum:
        sta     rp_found
        clc
        adc     rp_sum
        beq     :+
        jmp     bad_sum
:       lda     #RP_AT_RECORD_MARK
        sta     rp_phase
        lda     rp_wsize
        ora     rp_wsize+1
        beq     all_room
        lda     rp_wsize        ; inside when rp_room <= rp_wsize
        cmp     rp_room
        lda     rp_wsize+1
        sbc     rp_room+1
        bcs     :+
        lda     #0
        sta     rp_room
        sta     rp_room+1
:       lda     #RP_ADDRESS
        rts
all_room:
        lda     #$FF
        sta     rp_room
        sta     rp_room+1
        lda     #RP_ADDRESS
        rts

; The end record's last byte: the image is complete.
at_end_last:
        ldy     #RP_BAD_END_RECORD
        cmp     #0
        bne     wrong
        inc     rp_phase
        jsr     count_bytes
complete:
        lda     #RP_COMPLETE
        rts

; The input has ended: RP_COMPLETE again past the end record, else the
; fault of an input that stopped there.
rp_finish:
        ldy     rp_phase
        cpy     #RP_AT_COMPLETE
        beq     complete
        bcs     faulted
        lda     #0
        sta     rp_idx
        sta     rp_found
        cpy     #RP_AT_RECORD_MARK
        bne     :+
        jsr     next_offset
        lda     #RP_MISSING_END_RECORD
        bne     far_fault
:       lda     #RP_EMPTY_INPUT
        cpy     #RP_AT_HEADER_MARK
        beq     far_fault
        lda     #RP_CUT_SHORT
far_fault:
        jmp     fault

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
        lda     rp_offset+1     ; past the header and a data record?
        ora     rp_offset+2
        bne     full
        lda     rp_offset
        cmp     #RP_MARK_AFTER_HEADER + 1
        bcc     :+
full:   inc     rp_count+2
:       rts
RP_MARK_AFTER_HEADER = 4        ; the first record's offset

; rp_room, exactly, for the record that starts at rp_ptr + 256, with
; rp_count the image bytes before it: 65536 less those, and no more than
; the window leaves from there; 65535 for 65536. A and Y.
reckon_room:
        jsr     count_bytes
        lda     #0
        sec
        sbc     rp_count
        sta     rp_room
        lda     #0
        sbc     rp_count+1
        sta     rp_room+1
        ora     rp_room
        bne     :+
        lda     rp_count+2      ; none before: all 65536
        bne     :+
        lda     #$FF
        sta     rp_room
        sta     rp_room+1
:       lda     rp_wsize
        ora     rp_wsize+1
        beq     room_done
        jsr     window_left
        cmp     rp_room+1
        bcc     window_room
        bne     room_done
        cpy     rp_room
        bcs     room_done
window_room:
        sty     rp_room
        sta     rp_room+1
room_done:
        rts

; The record of rp_len bytes at the length byte, where it does not fit in
; the room as counted: the room again, exactly; then it fits, or it is
; over 65536 bytes, or outside the window.
check_exactly:
        jsr     reckon_room
        lda     rp_len
        ldy     rp_room+1
        bne     fits_far
        cmp     rp_room
        bcc     fits_far
        beq     fits_far
        ; Over 65536 bytes, with those before it? 65536 exactly is no
        ; fault.
        ldy     rp_count+2
        bne     over_capacity
        clc
        adc     rp_count
        tay
        lda     rp_count+1
        adc     #0
        bcc     outside
        bne     over_capacity
        tya
        beq     outside
over_capacity:
        lda     #RP_OVER_CAPACITY
length_fault:
        ldy     rp_len
        sty     rp_found
        jmp     fault
fits_far:
        jmp     fits
; The first address outside: the record's own, or past the window's last.
outside:
        lda     rp_wsize
        ora     rp_wsize+1
        beq     over_capacity   ; no window: cannot be
        jsr     window_left
        tya
        clc
        adc     rp_ptr
        sta     rp_address
        lda     rp_ptr+1
        adc     #1
        sta     rp_address+1
        lda     #RP_OUTSIDE_WINDOW
        bne     length_fault

; A (high) and Y (low) = what the window leaves from the record's start,
; 0 when it is outside.
window_left:
        lda     rp_ptr
        sec
        sbc     rp_wbase
        sta     rp_address
        lda     rp_ptr+1
        sbc     rp_wbase+1
        sta     rp_address+1
        lda     rp_wsize
        sec
        sbc     rp_address
        tay
        lda     rp_wsize+1
        sbc     rp_address+1
        bcs     :+
        lda     #0
        tay
:       rts

; rp_wfirst, rp_wlast: the window. A and Y.
rp_window:
        lda     rp_wlast
        clc
        adc     #1
        sta     rp_wend
        lda     rp_wlast+1
        adc     #0
        sta     rp_wend+1
        lda     rp_wlast
        sec
        sbc     rp_wfirst
        sta     rp_wsize
        lda     rp_wlast+1
        sbc     rp_wfirst+1
        sta     rp_wsize+1
        inc     rp_wsize
        bne     :+
        inc     rp_wsize+1
:       dec     rp_wbase+1
        ; Between records the room changes with it; before the header,
        ; the header reckons it.
        lda     rp_phase
        cmp     #RP_AT_RECORD_MARK
        bne     :+
        lda     rp_address      ; kept: the last record's, for its event
        pha
        lda     rp_address+1
        pha
        jsr     reckon_room
        pla
        sta     rp_address+1
        pla
        sta     rp_address
:       rts

; A and Y only.
rp_begin:
        lda     #0
        ldy     #RP_ZP_SIZE - 1
:       sta     rp_zp,y
        dey
        bpl     :-
        sta     rp_wsize
        sta     rp_wsize+1
        rts
