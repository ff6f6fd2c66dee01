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
;   RP_ZP=addr   the 15 bytes of state every record uses, at addr (else
;                in the ZEROPAGE segment): a zero-page address up to $F1
;   RP_RAM=addr  the other 8 bytes at addr, zero page or not (else in the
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

RP_ZP_SIZE = 15
RP_RAM_SIZE = 8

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
rp_count = rp_zp + 10   ; 3 bytes: image bytes, this record's included
rp_address = rp_zp + 13 ; the record's first address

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

        .ifndef RP_DST
RP_DST = rp_ptr
        .endif

        .code

; A checksum that fails.
bad_sum:
        lda     #0
        sec
        sbc     rp_sum
        sta     rp_expected
        lda     #RP_BAD_CHECKSUM
        cpy     #RP_AT_HEADER_SUM + 1
        bcs     sum_fault
        ; A header of three ASCII hex digits after its ':' is text hex.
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

; The header's checksum and a data record's.
at_sum:
        sta     rp_found
        clc
        adc     rp_sum
        bne     bad_sum
        lda     #RP_AT_RECORD_MARK
        sta     rp_phase
        cpy     #RP_AT_HEADER_SUM
        beq     header_sum
        lda     #RP_CHECKED
        rts
header_sum:
        ; The header counts as a record of 1 byte (1 + 3 in the stream),
        ; and 1 is RP_ADDRESS.
        dec     rp_ptr+1
        lda     #1
        sta     rp_len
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
        cpy     #RP_AT_CHECKSUM
        beq     at_sum
        cpy     #RP_AT_RECORD_MARK
        beq     at_next_record
        cpy     #RP_AT_RECORD_LENGTH
        beq     at_length_far
        cpy     #RP_AT_HEADER_HIGH
        bcc     at_header_mark
        beq     at_high
        cpy     #RP_AT_HEADER_SUM
        bcc     at_low
        beq     at_sum
        cpy     #RP_AT_END_LAST
        beq     at_end_last
        cpy     #RP_AT_COMPLETE
        bne     faulted

; A record's mark, a byte after the end record, and (Y 0, A 0) the end of
; input where a mark was due: the offset moves on to the record that
; begins there, past the one before, of rp_len + 3 bytes.
at_next_record:
        sta     rp_found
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
:       lda     rp_found
        cpy     #RP_AT_RECORD_MARK
        bne     not_mark
        ldy     #RP_BAD_RECORD_MARK
        bne     mark
not_mark:
        lda     #RP_MISSING_END_RECORD
        bcc     fault
        lda     #RP_DATA_AFTER_END
        bcs     fault
at_length_far:
        jmp     at_length
at_header_mark:
        ldy     #RP_NOT_RECORD_IMAGE
mark:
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

; The header's start address, high byte then low, summed: rp_ptr holds it
; until the checksum.
at_high:
        sta     rp_ptr+1
        sta     rp_start+1
        sta     rp_sum
        bcs     next_phase
at_low:
        sta     rp_ptr
        sta     rp_start
        clc
        adc     rp_sum
        sta     rp_sum
next_phase:
        inc     rp_phase
need_input:
        lda     #RP_NEED_INPUT
        rts

; The end record's last byte: the image is complete.
at_end_last:
        ldy     #RP_BAD_END_RECORD
        cmp     #0
        bne     wrong
        inc     rp_phase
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
        cpy     #RP_AT_RECORD_MARK
        bne     :+
        tay
        beq     at_next_record
:       sta     rp_found
        lda     #RP_EMPTY_INPUT
        cpy     #RP_AT_HEADER_MARK
        beq     fault
        lda     #RP_CUT_SHORT
        bne     fault
complete:
        lda     #RP_COMPLETE
        rts

; A record's length byte: 0 for the end record; else the image grows by
; it, within 65536 bytes and the window, and the payload begins.
at_length:
        sta     rp_len
        tay
        bne     data_record
        lda     #RP_AT_END_LAST
        sta     rp_phase
        bne     need_input
data_record:
        sta     rp_sum
        ldy     rp_count+2      ; 65536 bytes already
        bne     over_capacity
        clc
        adc     rp_count
        sta     rp_count
        bcc     in_capacity
        inc     rp_count+1
        bne     in_capacity
        inc     rp_count+2      ; 65536 and more
        lda     rp_count
        beq     in_capacity
over_capacity:
        lda     #RP_OVER_CAPACITY
length_fault:
        ldy     rp_len
        sty     rp_found
        bne     fault
in_capacity:
        lda     rp_wsize
        ora     rp_wsize+1
        beq     in_window
        ; The room in the window from the record's start on: none when the
        ; start is outside, which is then the first address outside; else
        ; that is the address past the window's last.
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
        ldy     #0
        beq     outside
:       bne     in_window
        cpy     rp_len
        bcs     in_window
outside:
        tya
        clc
        adc     rp_ptr
        sta     rp_address
        lda     rp_ptr+1
        adc     #1
        sta     rp_address+1
        lda     #RP_OUTSIDE_WINDOW
        bne     length_fault
in_window:
        ; The record's address, for its RP_CHECKED; rp_idx counts up from
        ; 256 - length to 0, at the checksum.
        lda     rp_ptr
        sta     rp_address
        ldy     rp_ptr+1
        iny
        sty     rp_address+1
        lda     #0
        sec
        sbc     rp_len
        sta     rp_idx
        lda     rp_ptr
        clc
        adc     rp_len
        sta     rp_ptr
        bcc     :+
        inc     rp_ptr+1
:       lda     #RP_AT_CHECKSUM
        sta     rp_phase
        .ifdef RP_MAP
        rp_map
        .endif
        lda     #RP_NEED_INPUT
        rts

; rp_wfirst, rp_wlast: the window. A only.
rp_window:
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
        rts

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
