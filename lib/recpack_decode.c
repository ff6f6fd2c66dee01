/* recpack_decode.c: the record image decoder. Written for cc65 and SDCC as
 * much as for host compilers: declarations at the head of blocks, int of
 * 16 bits, no C library. recpack.h draws its phases. */
#include "recpack.h"

#if defined(__CC65__) || defined(__SDCC)
/* cc65 reaches a static variable by its absolute address, in far less code
 * than a local on its software stack, and SDCC in far less than one it
 * keeps at an offset from IX. The decoder's own are scratch, used within
 * one call and holding nothing to the next: all that lasts is in the
 * caller's recpack_decoder. So there a call must not be interrupted by
 * another (from an interrupt, say); one call at a time, as ever there. */
#define SCRATCH static
#else
#define SCRATCH
#endif

/* The sum of a run of payload, n bytes from p on (n at least 1), and p
 * past them. The 8-bit compilers spend more on a loop's step than on a
 * byte's sum: eight a step there. Host compilers unroll and vectorize the
 * plain loop themselves, better than any such steps. */
#if defined(__CC65__) || defined(__SDCC) || defined(__AVR__)
#define SUM_RUN(sum, p, n) do { \
	if ((n) & 1) \
		(sum) += *(p)++; \
	if ((n) & 2) { \
		(sum) = (unsigned char)((sum) + (p)[0] + (p)[1]); \
		(p) += 2; \
	} \
	if ((n) & 4) { \
		(sum) = (unsigned char)((sum) + (p)[0] + (p)[1] + (p)[2] + (p)[3]); \
		(p) += 4; \
	} \
	for ((n) >>= 3; (n) != 0; --(n)) { \
		(sum) = (unsigned char)((sum) + (p)[0] + (p)[1] + (p)[2] + (p)[3] + \
		    (p)[4] + (p)[5] + (p)[6] + (p)[7]); \
		(p) += 8; \
	} \
} while (0)
#else
#define SUM_RUN(sum, p, n) do { \
	do \
		(sum) += *(p)++; \
	while (--(n) != 0); \
} while (0)
#endif

#ifdef __CC65__
#include <stddef.h>
/* A long from the decoder to the event: through two pointers it is a
 * runtime call or two on cc65, byte by byte four loads and stores. The
 * bytes are named from the structs' own addresses, as cc65 2.19 loses a
 * member's place in the cast of its address. */
#define BYTE_OF(p, type, member, i) (((unsigned char *)(p))[offsetof(type, member) + (i)])
#define COPY_LONG(event, to, decoder, from) ( \
	BYTE_OF(event, recpack_event, to, 0) = BYTE_OF(decoder, recpack_decoder, from, 0), \
	BYTE_OF(event, recpack_event, to, 1) = BYTE_OF(decoder, recpack_decoder, from, 1), \
	BYTE_OF(event, recpack_event, to, 2) = BYTE_OF(decoder, recpack_decoder, from, 2), \
	BYTE_OF(event, recpack_event, to, 3) = BYTE_OF(decoder, recpack_decoder, from, 3))
/* The offset moved on by n (at most 258), with low a scratch of 16 bits:
 * byte by byte with the carry in low's high byte, where the long's own
 * sum is four calls of cc65's runtime. */
#define ADD_OFFSET(decoder, n, low) do { \
	(low) = (n) + BYTE_OF(decoder, recpack_decoder, offset, 0); \
	BYTE_OF(decoder, recpack_decoder, offset, 0) = (unsigned char)(low); \
	(low) = ((low) >> 8) + BYTE_OF(decoder, recpack_decoder, offset, 1); \
	BYTE_OF(decoder, recpack_decoder, offset, 1) = (unsigned char)(low); \
	if ((low) >> 8 != 0 && ++BYTE_OF(decoder, recpack_decoder, offset, 2) == 0) \
		++BYTE_OF(decoder, recpack_decoder, offset, 3); \
} while (0)
/* The image's count, 0 to 65536, into the event's long byte by byte:
 * taken, or 65536 once full. */
#define SET_COUNT(event, decoder) ( \
	BYTE_OF(event, recpack_event, count, 3) = 0, \
	(decoder)->full \
	? (BYTE_OF(event, recpack_event, count, 0) = 0, \
	    BYTE_OF(event, recpack_event, count, 1) = 0, \
	    BYTE_OF(event, recpack_event, count, 2) = 1) \
	: (BYTE_OF(event, recpack_event, count, 0) = BYTE_OF(decoder, recpack_decoder, taken, 0), \
	    BYTE_OF(event, recpack_event, count, 1) = BYTE_OF(decoder, recpack_decoder, taken, 1), \
	    BYTE_OF(event, recpack_event, count, 2) = 0))
#else
#define COPY_LONG(event, to, decoder, from) ((event)->to = (decoder)->from)
#define ADD_OFFSET(decoder, n, low) ((decoder)->offset += (n))
#define SET_COUNT(event, decoder) ((event)->count = (decoder)->taken, \
	(decoder)->full ? (void)((event)->count = RECPACK_IMAGE_CAPACITY) : (void)0)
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

/* The event of a decoder at a fault, or past the end record. */
static recpack_event_kind told(recpack_decoder *decoder_arg, recpack_event *event_arg)
{
	register recpack_decoder *decoder = decoder_arg;
	register recpack_event *event = event_arg;
	SCRATCH unsigned short address;

	COPY_LONG(event, offset, decoder, offset);
	address = decoder->address;
	if (decoder->phase >= RECPACK_PHASE_FAULTED) {
		event->fault = (recpack_fault)decoder->now.fault.code;
		event->expected = decoder->now.fault.expected;
		event->found = decoder->now.fault.found;
		event->address = address;
		return RECPACK_FAULT;
	}
	/* The start address: the next byte's less the image's length. */
	address -= decoder->taken;
	event->address = address;
	SET_COUNT(event, decoder);
	return RECPACK_COMPLETE;
}

recpack_event_kind recpack_decode(recpack_decoder *decoder_arg, const unsigned char *data,
    unsigned int size, recpack_event *event_arg)
{
	/* In registers (cc65's zero page), each member is a short reach. */
	register recpack_decoder *decoder = decoder_arg;
	register const unsigned char *p = data;
	register recpack_event *event = event_arg;
	SCRATCH unsigned char *to;
	SCRATCH unsigned int rest;
	SCRATCH unsigned short address, room;
	SCRATCH unsigned char c, n, phase, sum, kind, fault;

	/* No call inside the loop: SDCC keeps p in registers only so. */
	kind = RECPACK_NEED_INPUT;
	fault = RECPACK_NO_FAULT;
	c = 0;
	phase = decoder->phase;
	sum = decoder->now.record.sum;
	if (phase >= RECPACK_PHASE_FAULTED)
		size = 0;  /* a fault from before: nothing taken, the fault again */
	for (rest = size; rest != 0;) {
		if (phase == RECPACK_PHASE_PAYLOAD) {
			/* The bulk of an image: as much of the block as the
			 * record has left, handed over in one event and summed
			 * without a look at each byte. Most calls come here
			 * first, and return from here. */
			n = decoder->now.record.left;
			if (n == 0) {
				phase = RECPACK_PHASE_CHECKSUM;  /* only a state made elsewhere */
				continue;
			}
			if (rest < n)
				n = (unsigned char)rest;
			rest -= n;
			if ((decoder->now.record.left -= n) == 0)
				phase = RECPACK_PHASE_CHECKSUM;
			decoder->phase = phase;
			address = decoder->address;
			event->address = address;
			address += n;
			decoder->address = address;
			event->payload = p;
			event->length = n;
			rest = size - rest;
			event->used = rest;
			COPY_LONG(event, offset, decoder, offset);
			SUM_RUN(sum, p, n);
			decoder->now.record.sum = sum;
			return RECPACK_PAYLOAD;
		}
		if (phase == RECPACK_PHASE_KEPT) {
			/* Summed and kept at the record's next place in the
			 * buffer (only summed in a state made elsewhere that
			 * has no buffer). */
			n = decoder->now.record.left;
			if (n == 0) {
				phase = RECPACK_PHASE_CHECKSUM;  /* only a state made elsewhere */
				continue;
			}
			if (rest < n)
				n = (unsigned char)rest;
			rest -= n;
			to = decoder->buffer;
			c = decoder->now.record.length;
			c -= decoder->now.record.left;
			if ((decoder->now.record.left -= n) == 0)
				phase = RECPACK_PHASE_CHECKSUM;
			address = decoder->address;
			address += n;
			decoder->address = address;
			if (to == 0) {
				do
					sum += *p++;
				while (--n != 0);
				continue;
			}
			to += c;
			do
				sum += *to++ = *p++;
			while (--n != 0);
			continue;
		}
		c = *p++;
		--rest;
		/* Each byte moves the phase on by one, unless its case says
		 * otherwise. */
		switch (phase++) {
		case RECPACK_PHASE_HEADER_MARK:
			if (c != RECPACK_RECORD_MARK)
				fault = RECPACK_NOT_RECORD_IMAGE;
			break;
		case RECPACK_PHASE_HEADER_HIGH:
			decoder->address = (unsigned short)((unsigned int)c << 8);
			sum = c;
			break;
		case RECPACK_PHASE_HEADER_LOW:
			decoder->address |= c;
			sum += c;
			break;
		case RECPACK_PHASE_HEADER_SUM:
			/* Counted as a record of 1 byte, 1 + 3 in the stream,
			 * for the offset after it. */
			decoder->now.record.length = RECPACK_HEADER_SIZE - 3;
			sum += c;
			if (sum != 0) {
				fault = RECPACK_BAD_HEADER_CHECKSUM;
				break;
			}
			address = decoder->address;
			event->address = address;
			kind = RECPACK_ADDRESS;
			break;
		case RECPACK_PHASE_RECORD_MARK:
			if (c != RECPACK_RECORD_MARK)
				fault = RECPACK_BAD_RECORD_MARK;
			break;
		case RECPACK_PHASE_RECORD_LENGTH:
			decoder->now.record.length = c;
			decoder->now.record.left = c;
			sum = c;
			if (c == 0) {
				phase = RECPACK_PHASE_END_LAST;
				break;
			}
			if (decoder->buffer != 0)
				phase = RECPACK_PHASE_KEPT;
			/* In 16 bits: past 65536 the count goes round, and
			 * only 65536 itself, round to 0, is no fault. */
			if (decoder->full) {
				fault = RECPACK_OVER_CAPACITY;
				break;
			}
			address = decoder->taken;
			address += c;
			decoder->taken = address;
			if (address < c) {
				if (address != 0) {
					fault = RECPACK_OVER_CAPACITY;
					break;
				}
				decoder->full = 1;
			}
			/* The window, when there is one (a size of 0 is all
			 * 65536): where the record starts in it, and the room
			 * from there on. The first address outside is the
			 * record's own or the window's end. */
			room = decoder->window_size;
			if (room == 0)
				break;
			address = decoder->address;
			address -= decoder->window_first;
			if (address < room) {
				room -= address;
				if (c <= room)
					break;
				address = decoder->address;
				address += room;
				decoder->address = address;
			}
			fault = RECPACK_OUTSIDE_WINDOW;
			break;
		case RECPACK_PHASE_CHECKSUM:
			sum += c;
			if (sum != 0) {
				fault = RECPACK_BAD_CHECKSUM;
				break;
			}
			phase = RECPACK_PHASE_RECORD_MARK;
			to = decoder->buffer;
			event->payload = to;
			n = decoder->now.record.length;
			event->length = n;
			address = decoder->address;
			address -= n;
			event->address = address;
			kind = RECPACK_CHECKED;
			break;
		case RECPACK_PHASE_END_LAST:
			if (c != 0)
				fault = RECPACK_BAD_END_RECORD;
			else
				kind = RECPACK_COMPLETE;
			break;
		default: /* COMPLETE: a byte after the end record */
			ADD_OFFSET(decoder, RECPACK_END_SIZE, address);
			fault = RECPACK_DATA_AFTER_END;
			break;
		}
		if (kind != RECPACK_NEED_INPUT || fault != RECPACK_NO_FAULT)
			break;
	}
	if (fault != RECPACK_NO_FAULT) {
		/* Found at byte c: for a checksum, the sum with it is c more
		 * than the one it should have been. */
		if (fault == RECPACK_BAD_HEADER_CHECKSUM &&
		    is_hex_digit((unsigned char)(decoder->address >> 8)) &&
		    is_hex_digit((unsigned char)decoder->address) && is_hex_digit(c))
			fault = RECPACK_TEXT_HEX;
		phase = RECPACK_PHASE_FAULTED;
		decoder->now.fault.code = fault;
		decoder->now.fault.expected = (unsigned char)(c - sum);
		decoder->now.fault.found = c;
	}
	decoder->phase = phase;
	rest = size - rest;
	event->used = rest;
	if (phase >= RECPACK_PHASE_FAULTED || kind == RECPACK_COMPLETE)
		return told(decoder, event);
	decoder->now.record.sum = sum;
	COPY_LONG(event, offset, decoder, offset);
	/* Past a record: the offset of the next. */
	if (kind == RECPACK_ADDRESS || kind == RECPACK_CHECKED)
		ADD_OFFSET(decoder, decoder->now.record.length + 3u, address);
	return (recpack_event_kind)kind;
}

/* The function behind recpack.h's macro, which takes the payload bytes
 * itself: a block of the one byte, kept in the decoder, where a payload
 * event may point. */
recpack_event_kind (recpack_decode_byte)(recpack_decoder *decoder, unsigned char byte,
    recpack_event *event)
{
	decoder->byte = byte;
	return recpack_decode(decoder, &decoder->byte, 1, event);
}

recpack_event_kind recpack_finish(recpack_decoder *decoder, recpack_event *event)
{
	SCRATCH unsigned char phase, fault;

	/* Where the input stopped: before it began, where a record was due,
	 * or inside one; past the end record, and at a fault, nothing new.
	 * The decoder then stays at that fault. */
	phase = decoder->phase;
	if (phase < RECPACK_PHASE_COMPLETE) {
		fault = RECPACK_CUT_SHORT;
		if (phase == RECPACK_PHASE_HEADER_MARK)
			fault = RECPACK_EMPTY_INPUT;
		if (phase == RECPACK_PHASE_RECORD_MARK)
			fault = RECPACK_MISSING_END_RECORD;
		decoder->phase = RECPACK_PHASE_FAULTED;
		decoder->now.fault.code = fault;
		decoder->now.fault.expected = 0;
		decoder->now.fault.found = 0;
	}
	event->used = 0;
	return told(decoder, event);
}
