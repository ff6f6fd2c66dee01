/* recpack_decode.c: the record image decoder. Written for cc65 and SDCC as
 * much as for host compilers: declarations at the head of blocks, int of
 * 16 bits, no C library. recpack.h draws its phases. */
#include "recpack.h"

/* Where the decoder is in the stream: the next byte is... Every value from
 * FAULTED on is a fault, so that no state leads anywhere else. */
enum {
	HEADER_MARK,   /* the header's mark, the first byte of all */
	HEADER_HIGH,
	HEADER_LOW,
	HEADER_SUM,
	RECORD_MARK,   /* a data or end record's mark */
	RECORD_LENGTH,
	PAYLOAD,
	CHECKSUM,
	END_LAST,      /* the end record's last byte */
	COMPLETE,      /* past the end record: there should be none */
	FAULTED
};

#ifdef __CC65__
/* cc65 reaches a static variable by its absolute address, in far less code
 * than a local on its software stack. The decoder's own are scratch, used
 * within one call and holding nothing to the next: all that lasts is in
 * the caller's recpack_decoder. So on cc65 a call must not be interrupted
 * by another (from an interrupt, say); one call at a time, as ever there. */
#define SCRATCH static
#else
#define SCRATCH
#endif

void recpack_begin(recpack_decoder *decoder, unsigned char *record_buffer)
{
	SCRATCH unsigned char i;

	/* All zero is the start: HEADER_MARK, at offset 0, nothing taken,
	 * the window of all 65536 addresses. */
	for (i = sizeof *decoder; i-- != 0;)
		((unsigned char *)decoder)[i] = 0;
	decoder->buffer = record_buffer;
}

void recpack_window(recpack_decoder *decoder, unsigned int first, unsigned int last)
{
	decoder->window_first = (unsigned short)first;
	decoder->window_size = (unsigned short)(last - first + 1u);
}

/* The decoder stops at a fault, and keeps it for every later call. */
static void fault(recpack_decoder *decoder, unsigned char code, unsigned char found)
{
	decoder->phase = FAULTED;
	decoder->now.fault.code = code;
	decoder->now.fault.found = found;
}

/* A record begins: the offset moves on past the one before, whose length
 * is the header's 1 or a data record's, or the end record's 0. */
static void next_record(recpack_decoder *decoder)
{
	decoder->offset += decoder->now.record.length + 3u;
}

static unsigned char is_hex_digit(unsigned char c)
{
	if (c >= '0' && c <= '9')
		return 1;
	c |= 0x20;
	return c >= 'a' && c <= 'f';
}

/* At a data record's length byte: a fault if the image would grow past its
 * capacity, or any payload byte land outside the window. */
static void check_record(recpack_decoder *decoder, unsigned char length)
{
	SCRATCH unsigned int into, room;

	if ((decoder->taken += length) > RECPACK_IMAGE_CAPACITY) {
		fault(decoder, RECPACK_OVER_CAPACITY, length);
		return;
	}
	room = decoder->window_size;
	if (room == 0)
		return;
	/* Where the record starts in the window, and the room from there on;
	 * the first address outside is the record's own or the window's end. */
	into = (unsigned short)(decoder->address - decoder->window_first);
	if (into < room) {
		room -= into;
		if (length <= room)
			return;
		decoder->address += room;
	}
	fault(decoder, RECPACK_OUTSIDE_WINDOW, length);
}

/* Fills in the event for the decoder's state after an event of this kind
 * (the payload events apart), and returns the kind. */
static recpack_event_kind report(recpack_decoder *decoder, recpack_event *event,
    unsigned char kind)
{
	event->offset = decoder->offset;
	if (decoder->phase >= FAULTED) {
		event->fault = (recpack_fault)decoder->now.fault.code;
		event->expected = decoder->now.fault.expected;
		event->found = decoder->now.fault.found;
		event->address = decoder->address;
		return RECPACK_FAULT;
	}
	event->address = decoder->address;
	if (kind == RECPACK_CHECKED) {
		event->payload = decoder->buffer;
		event->length = decoder->now.record.length;
		decoder->address += decoder->now.record.length;
	} else if (kind == RECPACK_COMPLETE) {
		/* Past the last record, the address is the start's plus the
		 * image's length. */
		event->address = (unsigned short)(decoder->address - (unsigned short)decoder->taken);
		event->count = decoder->taken;
	}
	return (recpack_event_kind)kind;
}

recpack_event_kind recpack_decode(recpack_decoder *decoder_arg, const unsigned char *data,
    unsigned int size, recpack_event *event_arg)
{
	/* In registers (cc65's zero page), each member is a short reach. */
	register recpack_decoder *decoder = decoder_arg;
	register recpack_event *event = event_arg;
	register const unsigned char *p = data;
	SCRATCH unsigned char *to;
	SCRATCH unsigned int rest;
	SCRATCH unsigned char c, n, sum, kind;

	kind = RECPACK_NEED_INPUT;
	sum = decoder->now.record.sum;
	for (rest = size; rest != 0 && kind == RECPACK_NEED_INPUT;) {
		switch (decoder->phase) {
		case PAYLOAD:
			/* The bulk of an image: summed, and copied when checked
			 * first, in short loops without a look at each byte. */
			n = decoder->now.record.left;
			if (rest < n)
				n = (unsigned char)rest;
			rest -= n;
			c = (unsigned char)(decoder->now.record.length - decoder->now.record.left);
			if ((decoder->now.record.left -= n) == 0)
				decoder->phase = CHECKSUM;
			to = decoder->buffer;
			if (to == 0) {
				event->payload = p;
				event->address = (unsigned short)(decoder->address + c);
				event->length = n;
				event->offset = decoder->offset;
				do
					sum += *p++;
				while (--n != 0);
				kind = RECPACK_PAYLOAD;
			} else {
				to += c;
				do
					sum += *to++ = *p++;
				while (--n != 0);
			}
			continue;
		case FAULTED:
			break;
		default:
			if (decoder->phase > FAULTED)
				break;
			c = *p++;
			--rest;
			/* Each byte moves the phase on by one, unless its
			 * case says otherwise. */
			switch (decoder->phase++) {
			case HEADER_MARK:
				if (c != RECPACK_RECORD_MARK)
					fault(decoder, RECPACK_NOT_RECORD_IMAGE, c);
				break;
			case HEADER_HIGH:
				decoder->address = (unsigned short)((unsigned int)c << 8);
				sum = c;
				break;
			case HEADER_LOW:
				decoder->address |= c;
				sum += c;
				break;
			case HEADER_SUM:
				/* Counted as a record of 1 byte, 1 + 3 in the
				 * stream, for next_record(). */
				decoder->now.record.length = RECPACK_HEADER_SIZE - 3;
				if ((unsigned char)(sum + c) == 0) {
					kind = RECPACK_ADDRESS;
					break;
				}
				decoder->now.fault.expected = RECPACK_CHECKSUM(sum);
				if (is_hex_digit((unsigned char)(decoder->address >> 8)) &&
				    is_hex_digit((unsigned char)decoder->address) && is_hex_digit(c))
					fault(decoder, RECPACK_TEXT_HEX, c);
				else
					fault(decoder, RECPACK_BAD_HEADER_CHECKSUM, c);
				break;
			case RECORD_MARK:
				next_record(decoder);
				if (c != RECPACK_RECORD_MARK)
					fault(decoder, RECPACK_BAD_RECORD_MARK, c);
				break;
			case RECORD_LENGTH:
				decoder->now.record.length = c;
				decoder->now.record.left = c;
				sum = c;
				if (c == 0)
					decoder->phase = END_LAST;
				else
					check_record(decoder, c);
				break;
			case CHECKSUM:
				if ((unsigned char)(sum + c) == 0) {
					decoder->phase = RECORD_MARK;
					kind = RECPACK_CHECKED;
					break;
				}
				decoder->now.fault.expected = RECPACK_CHECKSUM(sum);
				fault(decoder, RECPACK_BAD_CHECKSUM, c);
				break;
			case END_LAST:
				if (c == 0)
					kind = RECPACK_COMPLETE;
				else
					fault(decoder, RECPACK_BAD_END_RECORD, c);
				break;
			default: /* COMPLETE: a byte after the end record */
				next_record(decoder);
				fault(decoder, RECPACK_DATA_AFTER_END, c);
				break;
			}
			continue;
		}
		/* A fault from before: nothing taken, the fault again. */
		kind = RECPACK_FAULT;
	}
	event->used = size - rest;
	if (decoder->phase < FAULTED) {
		decoder->now.record.sum = sum;
		if (kind == RECPACK_PAYLOAD || kind == RECPACK_NEED_INPUT)
			return (recpack_event_kind)kind;
	}
	return report(decoder, event, kind);
}

recpack_event_kind recpack_decode_byte(recpack_decoder *decoder_arg, unsigned char byte,
    recpack_event *event_arg)
{
	register recpack_decoder *decoder = decoder_arg;
	register recpack_event *event = event_arg;
	SCRATCH unsigned char at;

	/* Only payload bytes are many enough to be worth a way of their own. */
	if (decoder->phase != PAYLOAD)
		return recpack_decode(decoder, &byte, 1, event);
	decoder->now.record.sum += byte;
	at = (unsigned char)(decoder->now.record.length - decoder->now.record.left);
	if (--decoder->now.record.left == 0)
		decoder->phase = CHECKSUM;
	event->used = 1;
	if (decoder->buffer != 0) {
		decoder->buffer[at] = byte;
		return RECPACK_NEED_INPUT;
	}
	decoder->byte = byte;
	event->payload = &decoder->byte;
	event->address = (unsigned short)(decoder->address + at);
	event->length = 1;
	event->offset = decoder->offset;
	return RECPACK_PAYLOAD;
}

recpack_event_kind recpack_finish(recpack_decoder *decoder, recpack_event *event)
{
	event->used = 0;
	switch (decoder->phase) {
	case HEADER_MARK:
		fault(decoder, RECPACK_EMPTY_INPUT, 0);
		break;
	case RECORD_MARK:
		next_record(decoder);
		fault(decoder, RECPACK_MISSING_END_RECORD, 0);
		break;
	case COMPLETE:
		break;
	default:
		if (decoder->phase < FAULTED)
			fault(decoder, RECPACK_CUT_SHORT, 0);
		break;
	}
	return report(decoder, event, RECPACK_COMPLETE);
}
