; rp6502_load.s: a serial loader on the 6502 core (rp6502.s), for a UART
; polled through its status register, one byte at a time: each payload
; byte stored at its address, inside a window, as it comes, at 115,200
; baud at 1 MHz with the image sent back to back. recpack(3), "The 6502
; loader", has a worked example.
;
; jsr rp_load with A = the mode, of these bits:
;   RP_LOAD_ACK    answer each data record: ACK (06) once it is checked,
;                  NAK (15) at a fault
;   RP_LOAD_RETURN return at the end, rather than jump to the start address
;   RP_LOAD_QUIET  a quiet line ends the load from the start too; else the
;                  loader waits for the first byte as long as it takes
; It returns with C clear and the start address in A (low) and X (high),
; and in rp_start; or with C set and the fault in A and rp_fault, the
; offset of its record in rp_offset (3 bytes), and rp_expected and
; rp_found as the core leaves them. Faults are the core's (RP_BAD_CHECKSUM
; ...), and the line's: RP_OVERRUN (a byte came before the last was read)
; and RP_LINE_ERROR (a framing or parity error; the byte is not taken).
; After the first byte, a line quiet for RP_LOAD_QUIET_POLLS * 256 polls
; (some 17 cycles each, a second at 1 MHz) ends the input: an image that
; stopped there is cut short, and one that is whole ends there too, with
; nothing after its end record. In jump mode the stack keeps rp_load's
; return address.
;
; Options, as ca65 -D symbols (with the core's own):
;   RP_LOAD_6551 or RP_LOAD_6850   the UART's registers
;   RP_LOAD_UART=addr              its first register
;   RP_LOAD_FIRST=addr, RP_LOAD_LAST=addr   the window: the addresses the
;                                  image may write, inclusive
;   RP_LOAD_CONTROL=value          set the UART up first: a 6551's
;                                  control register (and RP_LOAD_COMMAND,
;                                  else $0B), or a 6850's after a master
;                                  reset; without it the UART is as the
;                                  caller left it
;   RP_LOAD_QUIET_POLLS=n          1 to 256 (the default)

        .include "rp6502.inc"
        .include "rp6502_load.inc"

        .export rp_load

        .if .defined(RP_LOAD_6551)
uart_data = RP_LOAD_UART
uart_status = RP_LOAD_UART + 1
uart_command = RP_LOAD_UART + 2
uart_control = RP_LOAD_UART + 3
RX_FULL = $08
RX_FLAGS = $0F                  ; full, overrun, framing, parity
OVERRUN = $04
TX_EMPTY = $10
        .elseif .defined(RP_LOAD_6850)
uart_status = RP_LOAD_UART
uart_control = RP_LOAD_UART
uart_data = RP_LOAD_UART + 1
RX_FULL = $01
RX_FLAGS = $71                  ; full, framing, overrun, parity
OVERRUN = $20
TX_EMPTY = $02
        .else
        .error "rp6502_load.s: define RP_LOAD_6551 or RP_LOAD_6850"
        .endif
        .if .defined(RP_LOAD_UART) + .defined(RP_LOAD_FIRST) + .defined(RP_LOAD_LAST) <> 3
        .error "rp6502_load.s: define RP_LOAD_UART, RP_LOAD_FIRST and RP_LOAD_LAST"
        .endif
        .ifndef RP_LOAD_QUIET_POLLS
RP_LOAD_QUIET_POLLS = 256
        .endif
        .ifndef RP_LOAD_COMMAND
RP_LOAD_COMMAND = $0B           ; no parity, no echo, no interrupts, DTR on
        .endif

ACK = $06
NAK = $15

        .segment "ZEROPAGE"
mode:   .res    1
quiet:  .res    1

        .code

rp_load:
        sta     mode
        .ifdef RP_LOAD_CONTROL
        .ifdef RP_LOAD_6551
        sta     uart_status     ; a programmed reset
        lda     #RP_LOAD_CONTROL
        sta     uart_control
        lda     #RP_LOAD_COMMAND
        sta     uart_command
        .else
        lda     #$03            ; a master reset
        sta     uart_control
        lda     #RP_LOAD_CONTROL
        sta     uart_control
        .endif
        .endif
        lda     uart_data       ; a byte from before is not the image's
        jsr     rp_begin
        lda     #<RP_LOAD_FIRST
        sta     rp_wfirst
        lda     #>RP_LOAD_FIRST
        sta     rp_wfirst+1
        lda     #<RP_LOAD_LAST
        sta     rp_wlast
        lda     #>RP_LOAD_LAST
        sta     rp_wlast+1
        jsr     rp_window
        lda     mode
        and     #RP_LOAD_QUIET
        bne     watch_from_now
first:  lda     uart_status
        and     #RX_FLAGS
        cmp     #RX_FULL
        beq     byte_came
        bcc     first
        bcs     line_fault

; The loop: 14 cycles from the status to the data when a byte is there,
; 3 more after the core for a byte that is no event, 7 for a payload
; byte or a checked record. With RP_LOAD_ACK, ack_poll's loop answers
; each checked record.
poll:   lda     uart_status
        and     #RX_FLAGS
        cmp     #RX_FULL
        bne     wait
take:   lda     uart_data
        jsr     rp_byte
        beq     poll            ; RP_NEED_INPUT
        cmp     #RP_CHECKED + 1
        bcc     poll            ; RP_ADDRESS, RP_PAYLOAD, RP_CHECKED
        bcs     event
ack_poll:
        lda     uart_status
        and     #RX_FLAGS
        cmp     #RX_FULL
        bne     wait
ack_take:
        lda     uart_data
        jsr     rp_byte
        beq     ack_poll
        cmp     #RP_CHECKED
        bcc     ack_poll
        bne     event
        lda     #ACK
        jsr     send
        jmp     ack_poll

; No byte yet: the line is watched until one comes, or it has been quiet
; long enough to be over. A flag beside a full register is a line fault.
wait:   bcs     line_fault
watch_from_now:
        ldx     #0
        lda     #<RP_LOAD_QUIET_POLLS
        sta     quiet
watch:  lda     uart_status
        and     #RX_FLAGS
        cmp     #RX_FULL
        beq     byte_came
        bcs     line_fault
        dex
        bne     watch
        dec     quiet
        bne     watch
        jsr     rp_finish
        bne     event           ; always: COMPLETE or FAULT

byte_came:
        bit     mode
        bpl     take
        bmi     ack_take

; An overrun, or a byte with a framing or parity error: the byte is not
; fed to the core, which stays at the fault.
line_fault:
        and     #OVERRUN
        beq     :+
        lda     #RP_OVERRUN
        bne     :++
:       lda     #RP_LINE_ERROR
:       sta     rp_fault
        lda     uart_data
        sta     rp_found
        lda     #RP_AT_FAULT
        sta     rp_phase
        lda     #RP_FAULT

; RP_COMPLETE or RP_FAULT. Nothing may follow the end record: the line
; must then stay quiet, as after the image's last byte.
event:  cmp     #RP_COMPLETE
        bne     failed
        ldx     #0
        lda     #<RP_LOAD_QUIET_POLLS
        sta     quiet
trail:  lda     uart_status
        and     #RX_FLAGS
        bne     more            ; a byte, or a flag: bytes came after it
        dex
        bne     trail
        dec     quiet
        bne     trail
        lda     mode
        and     #RP_LOAD_RETURN
        bne     done
        lda     rp_start+1      ; RTI to the start address: JMP () would
        pha                     ; miss it with rp_start at a page's end
        lda     rp_start
        pha
        php
        rti
done:   lda     rp_start
        ldx     rp_start+1
        clc
        rts
more:   lda     uart_data
        jsr     rp_byte         ; RP_FAULT: data after the end record
failed: bit     mode
        bpl     :+
        lda     #NAK
        jsr     send
:       lda     rp_fault
        sec
        rts

; A = the byte to send, once the transmitter has room.
send:   pha
:       lda     uart_status
        and     #TX_EMPTY
        beq     :-
        pla
        sta     uart_data
        rts
