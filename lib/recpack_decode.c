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

static unsigned char is_hex_digit(unsigned char c)
{
	if (c >= '0' && c <= '9')
		return 1;
	c |= 0x20;
	return c >= 'a' && c <= 'f';
}

/* The event of a decoder at a fault. */
static recpack_event_kind told_fault(recpack_decoder *decoder, recpack_event *event)
{
	event->fault = (recpack_fault)decoder->now.fault.code;
	event->expected = decoder->now.fault.expected;
	event->found = decoder->now.fault.found;
	event->address = decoder->address;
	return RECPACK_FAULT;
}

/* The event of a decoder past the end record: the address there is the
 * start address plus the image's length. */
static recpack_event_kind told_complete(recpack_decoder *decoder, recpack_event *event)
{
	event->address = (unsigned short)(decoder->address - (unsigned short)decoder->taken);
	event->count = decoder->taken;
	return RECPACK_COMPLETE;
}

recpack_event_kind recpack_decode(recpack_decoder *decoder_arg, const unsigned char *data,
    unsigned int size, recpack_event *event_arg)
{
	/* In registers (cc65's zero page), each member is a short reach. */
	register recpack_decoder *decoder = decoder_arg;
	register recpack_event *event = event_arg;
	register const unsigned char *p = data;
	SCRATCH unsigned char *to;
	SCRATCH unsigned int rest, room;
	SCRATCH unsigned char c, n, phase, sum, kind, fault;

	/* No call inside the loop: SDCC keeps p in registers only so. */
	kind = RECPACK_NEED_INPUT;
	fault = RECPACK_NO_FAULT;
	c = 0;
	phase = decoder->phase;
	sum = decoder->now.record.sum;
	for (rest = size; rest != 0;) {
		if (phase == PAYLOAD) {
			/* The bulk of an image: summed, and copied when checked
			 * first, in short loops without a look at each byte. */
			n = decoder->now.record.left;
			if (n == 0) {
				/* Only a state made elsewhere has none left. */
				phase = CHECKSUM;
				continue;
			}
			if (rest < n)
				n = (unsigned char)rest;
			rest -= n;
			c = decoder->now.record.length;
			c -= decoder->now.record.left;
			if ((decoder->now.record.left -= n) == 0)
				phase = CHECKSUM;
			to = decoder->buffer;
			if (to == 0) {
				event->payload = p;
				event->address = (unsigned short)(decoder->address + c);
				event->length = n;
				/* Four a step: the 8-bit compilers spend more on
				 * a loop's step than on a byte's sum. Written so,
				 * SDCC keeps p in registers. */
				if (n & 1)
					sum += *p++;
				if (n & 2) {
					sum += p[0];
					sum += p[1];
					p += 2;
				}
				for (n >>= 2; n != 0; --n) {
					sum += p[0];
					sum += p[1];
					sum += p[2];
					sum += p[3];
					p += 4;
				}
				kind = RECPACK_PAYLOAD;
				break;
			} else {
				to += c;
				do
					sum += *to++ = *p++;
				while (--n != 0);
			}
			continue;
		}
		if (phase >= FAULTED)
			break;  /* a fault from before: nothing taken, the fault again */
		c = *p++;
		--rest;
		/* Each byte moves the phase on by one, unless its case says
		 * otherwise. */
		switch (phase++) {
		case HEADER_MARK:
			if (c != RECPACK_RECORD_MARK)
				fault = RECPACK_NOT_RECORD_IMAGE;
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
			/* Counted as a record of 1 byte, 1 + 3 in the stream,
			 * for the offset after it. */
			decoder->now.record.length = RECPACK_HEADER_SIZE - 3;
			sum += c;
			if (sum != 0) {
				fault = RECPACK_BAD_HEADER_CHECKSUM;
				break;
			}
			event->address = decoder->address;
			kind = RECPACK_ADDRESS;
			break;
		case RECORD_MARK:
			if (c != RECPACK_RECORD_MARK)
				fault = RECPACK_BAD_RECORD_MARK;
			break;
		case RECORD_LENGTH:
			decoder->now.record.length = c;
			decoder->now.record.left = c;
			sum = c;
			if (c == 0) {
				phase = END_LAST;
				break;
			}
			if ((decoder->taken += c) > RECPACK_IMAGE_CAPACITY) {
				fault = RECPACK_OVER_CAPACITY;
				break;
			}
			/* The window, when there is one (a size of 0 is all
			 * 65536): where the record starts in it, and the room
			 * from there on. The first address outside is the
			 * record's own or the window's end. */
			room = decoder->window_size;
			if (room == 0)
				break;
			if ((unsigned short)(decoder->address - decoder->window_first) < room) {
				room -= (unsigned short)(decoder->address - decoder->window_first);
				if (c <= room)
					break;
				decoder->address += room;
			}
			fault = RECPACK_OUTSIDE_WINDOW;
			break;
		case CHECKSUM:
			sum += c;
			if (sum == 0) {
				phase = RECORD_MARK;
				event->payload = decoder->buffer;
				event->address = decoder->address;
				event->length = decoder->now.record.length;
				decoder->address += decoder->now.record.length;
				kind = RECPACK_CHECKED;
				break;
			}
			fault = RECPACK_BAD_CHECKSUM;
			break;
		case END_LAST:
			if (c != 0)
				fault = RECPACK_BAD_END_RECORD;
			else
				kind = RECPACK_COMPLETE;
			break;
		default: /* COMPLETE: a byte after the end record */
			decoder->offset += RECPACK_END_SIZE;
			fault = RECPACK_DATA_AFTER_END;
			break;
		}
		if (kind != RECPACK_NEED_INPUT || fault != RECPACK_NO_FAULT)
			break;
	}
	if (fault != RECPACK_NO_FAULT) {
		/* Found at byte c: for a checksum, the sum with it is c
		 * more than the one it should have been. */
		if (fault == RECPACK_BAD_HEADER_CHECKSUM &&
		    is_hex_digit((unsigned char)(decoder->address >> 8)) &&
		    is_hex_digit((unsigned char)decoder->address) && is_hex_digit(c))
			fault = RECPACK_TEXT_HEX;
		phase = FAULTED;
		decoder->now.fault.code = fault;
		decoder->now.fault.expected = (unsigned char)(c - sum);
		decoder->now.fault.found = c;
	}
	decoder->phase = phase;
	event->used = (unsigned int)(p - data);
	event->offset = decoder->offset;
	if (phase >= FAULTED)
		return told_fault(decoder, event);
	decoder->now.record.sum = sum;
	if (kind == RECPACK_COMPLETE)
		return told_complete(decoder, event);
	/* Past a record: the offset of the next. */
	if (kind == RECPACK_ADDRESS || kind == RECPACK_CHECKED)
		decoder->offset += decoder->now.record.length + 3u;
	return (recpack_event_kind)kind;
}

/* The byte entry's way for all but payload bytes: a block of the one
 * byte, whose address is taken here, so that the payload way needs no
 * frame (GCC) and keeps its byte in a register (SDCC). */
#ifdef __GNUC__
__attribute__((__noinline__))  /* inlined, the frame would be back */
#endif
static recpack_event_kind decode_one(recpack_decoder *decoder, unsigned char byte,
    recpack_event *event)
{
	return recpack_decode(decoder, &byte, 1, event);
}

recpack_event_kind recpack_decode_byte(recpack_decoder *decoder_arg, unsigned char byte,
    recpack_event *event_arg)
{
	register recpack_decoder *decoder = decoder_arg;
	register recpack_event *event = event_arg;
	SCRATCH unsigned char at;

	/* Only payload bytes are many enough to be worth a way of their own. */
	if (decoder->phase != PAYLOAD)
		return decode_one(decoder, byte, event);
	decoder->now.record.sum += byte;
	at = decoder->now.record.length;
	at -= decoder->now.record.left;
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
	SCRATCH unsigned char phase, fault;

	/* Where the input stopped: before it began, where a record was due,
	 * or inside one; past the end record, and at a fault, nothing new.
	 * The decoder then stays at that fault. */
	phase = decoder->phase;
	if (phase < COMPLETE) {
		fault = RECPACK_CUT_SHORT;
		if (phase == HEADER_MARK)
			fault = RECPACK_EMPTY_INPUT;
		if (phase == RECORD_MARK)
			fault = RECPACK_MISSING_END_RECORD;
		decoder->phase = FAULTED;
		decoder->now.fault.code = fault;
		decoder->now.fault.expected = 0;
		decoder->now.fault.found = 0;
	}
	event->used = 0;
	event->offset = decoder->offset;
	if (decoder->phase >= FAULTED)
		return told_fault(decoder, event);
	return told_complete(decoder, event);
}
