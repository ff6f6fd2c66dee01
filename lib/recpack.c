/* recpack.c: the record image decoder and encoder. Written for cc65 and
 * SDCC as much as for host compilers: declarations at the head of blocks,
 * int of 16 bits, no C library. */
#include "recpack.h"

/* Where the decoder is in the stream: the next byte is... */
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

void recpack_begin(recpack_decoder *decoder, unsigned char *record_buffer)
{
	unsigned char *byte = (unsigned char *)decoder;
	unsigned char i;

	/* All zero is the start: HEADER_MARK, no fault, nothing taken. */
	for (i = 0; i != sizeof *decoder; ++i)
		byte[i] = 0;
	decoder->buffer = record_buffer;
}

/* What the end of input means, by phase: COMPLETE's entry is never used. */
static const unsigned char end_faults[] = {
	RECPACK_EMPTY_INPUT,
	RECPACK_CUT_SHORT,
	RECPACK_CUT_SHORT,
	RECPACK_CUT_SHORT,
	RECPACK_MISSING_END_RECORD,
	RECPACK_CUT_SHORT,
	RECPACK_CUT_SHORT,
	RECPACK_CUT_SHORT,
	RECPACK_CUT_SHORT,
	RECPACK_NO_FAULT
};

/* The payload's bytes, the bulk of an image, go through here alone: n
 * bytes (1 to 255) added to sum, and copied to the record buffer to, at
 * at, when there is one; in loops with everything in registers, the zero
 * page's on the 6502. */
static unsigned char take(register unsigned char *to, unsigned char at,
    register const unsigned char *p, register unsigned char n, register unsigned char sum)
{
	if (to == 0) {
		do
			sum += *p++;
		while (--n != 0);
	} else {
		to += at;
		do
			sum += *to++ = *p++;
		while (--n != 0);
	}
	return sum;
}

/* Written for code that cc65 makes small: one way out for every event. */
recpack_event_kind recpack_decode(recpack_decoder *decoder_arg, const unsigned char *data,
    unsigned int size, recpack_event *event_arg)
{
	/* In registers (cc65's zero page), each member is a short reach. */
	register recpack_decoder *decoder = decoder_arg;
	register recpack_event *event = event_arg;
	register const unsigned char *p = data;
	unsigned short taken;
	unsigned char c, n, at, kind;

	at = 0;
	kind = RECPACK_NEED_INPUT;
	if (decoder->phase == FAULTED)
		goto done;
	if (size == 0) {
		if (decoder->phase != COMPLETE) {
			decoder->fault = end_faults[decoder->phase];
			goto failed;
		}
		kind = RECPACK_COMPLETE;
		goto done;
	}

	do {
		if (decoder->phase == PAYLOAD) {
			/* Summed, and copied when checked first, without a look
			 * at each byte's meaning. */
			n = decoder->left;
			if (size < n)
				n = (unsigned char)size;
			size -= n;
			at = decoder->length - decoder->left;
			decoder->sum = take(decoder->buffer, at, p, n, decoder->sum);
			event->payload = p;
			event->length = n;
			p += n;
			if ((decoder->left -= n) == 0)
				decoder->phase = CHECKSUM;
			if (decoder->buffer == 0) {
				kind = RECPACK_PAYLOAD;
				goto done;
			}
			at = 0;
			continue;
		}

		c = *p++;
		--size;
		switch (decoder->phase) {
		case HEADER_MARK:
		case RECORD_MARK:
			if (c != RECPACK_RECORD_MARK) {
				decoder->fault = decoder->phase == HEADER_MARK ?
				    RECPACK_NOT_RECORD_IMAGE : RECPACK_BAD_RECORD_MARK;
				goto failed;
			}
			break;
		case HEADER_HIGH:
			decoder->sum = c;
			break;
		case HEADER_LOW:
			decoder->address = (unsigned short)((unsigned int)decoder->sum << 8 | c);
			decoder->sum += c;
			break;
		case HEADER_SUM:
		case CHECKSUM:
			if ((unsigned char)(decoder->sum + c) != 0) {
				decoder->left = c;
				decoder->fault = decoder->phase == HEADER_SUM ?
				    RECPACK_BAD_HEADER_CHECKSUM : RECPACK_BAD_CHECKSUM;
				goto failed;
			}
			kind = decoder->phase == HEADER_SUM ? RECPACK_ADDRESS : RECPACK_CHECKED;
			decoder->phase = RECORD_MARK;
			goto done;
		case RECORD_LENGTH:
			if (c == 0) {
				decoder->phase = END_LAST;
				continue;
			}
			/* Past 65536 bytes where the 16-bit count wraps to more
			 * than 0; at exactly 65536 it is 0, and the image full. */
			taken = (unsigned short)(decoder->taken + c);
			if (decoder->full || (taken < decoder->taken && taken != 0)) {
				decoder->fault = RECPACK_OVER_CAPACITY;
				goto failed;
			}
			if (taken == 0)
				decoder->full = 1;
			decoder->taken = taken;
			decoder->length = c;
			decoder->left = c;
			decoder->sum = c;
			break;
		case END_LAST:
			if (c != 0) {
				decoder->fault = RECPACK_BAD_END_RECORD;
				goto failed;
			}
			decoder->phase = COMPLETE;
			kind = RECPACK_COMPLETE;
			goto done;
		default: /* COMPLETE */
			decoder->offset += RECPACK_END_SIZE;
			decoder->fault = RECPACK_DATA_AFTER_END;
			goto failed;
		}
		++decoder->phase;
	} while (size != 0);
	goto done;

failed:
	decoder->phase = FAULTED;
done:
	event->used = (unsigned int)(p - data);
	event->offset = decoder->offset;
	if (decoder->phase == FAULTED) {
		event->fault = (recpack_fault)decoder->fault;
		event->expected = 0;
		event->found = 0;
		if (decoder->fault == RECPACK_BAD_CHECKSUM ||
		    decoder->fault == RECPACK_BAD_HEADER_CHECKSUM) {
			event->expected = RECPACK_CHECKSUM(decoder->sum);
			event->found = decoder->left;
		}
		return RECPACK_FAULT;
	}
	event->address = (unsigned short)(decoder->address + at);
	if (kind == RECPACK_ADDRESS) {
		decoder->offset = RECPACK_HEADER_SIZE;
	} else if (kind == RECPACK_CHECKED) {
		n = decoder->length;
		event->payload = decoder->buffer;
		event->length = n;
		decoder->address += n;
		decoder->offset += (unsigned int)n + 3;
	}
	return (recpack_event_kind)kind;
}

/* In the order of recpack_fault. */
static const char *const fault_texts[] = {
	"no fault",
	"empty input",
	"not a record image",
	"bad header checksum",
	"bad record mark",
	"bad checksum",
	"record cut short",
	"missing end record",
	"bad end record",
	"data after end record",
	"image over 65536 bytes"
};

const char *recpack_fault_text(recpack_fault fault)
{
	if ((unsigned int)fault >= sizeof fault_texts / sizeof fault_texts[0])
		return "unknown fault";
	return fault_texts[fault];
}

unsigned int recpack_put_header(unsigned char *out, unsigned int start_address)
{
	unsigned char high = (unsigned char)(start_address >> 8);
	unsigned char low = (unsigned char)start_address;

	out[0] = RECPACK_RECORD_MARK;
	out[1] = high;
	out[2] = low;
	out[3] = RECPACK_CHECKSUM(high + low);
	return RECPACK_HEADER_SIZE;
}

unsigned int recpack_put_data(unsigned char *out, const unsigned char *payload,
    unsigned int length)
{
	unsigned char s, i, n;

	if (length == 0 || length > RECPACK_PAYLOAD_LIMIT)
		return 0;
	n = (unsigned char)length;
	out[0] = RECPACK_RECORD_MARK;
	out[1] = n;
	s = n;
	for (i = 0; i != n; ++i)
		s += out[2 + i] = payload[i];
	out[2 + n] = RECPACK_CHECKSUM(s);
	return length + 3;
}

unsigned int recpack_put_end(unsigned char *out)
{
	out[0] = RECPACK_RECORD_MARK;
	out[1] = 0;
	out[2] = 0;
	return RECPACK_END_SIZE;
}
