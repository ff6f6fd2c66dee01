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
	decoder->offset = 0;
	decoder->buffer = record_buffer;
	decoder->start = 0;
	decoder->taken = 0;
	decoder->phase = HEADER_MARK;
	decoder->fault = RECPACK_NO_FAULT;
	decoder->length = 0;
	decoder->left = 0;
	decoder->sum = 0;
	decoder->full = 0;
}

static recpack_event_kind report_fault(const recpack_decoder *decoder, recpack_event *event)
{
	event->fault = (recpack_fault)decoder->fault;
	event->offset = decoder->offset;
	event->expected = 0;
	event->found = 0;
	if (decoder->fault == RECPACK_BAD_CHECKSUM ||
	    decoder->fault == RECPACK_BAD_HEADER_CHECKSUM) {
		event->expected = RECPACK_CHECKSUM(decoder->sum);
		event->found = decoder->left;
	}
	return RECPACK_FAULT;
}

static recpack_event_kind fail(recpack_decoder *decoder, unsigned char fault,
    recpack_event *event)
{
	decoder->phase = FAULTED;
	decoder->fault = fault;
	return report_fault(decoder, event);
}

/* What the input's end means where the decoder stands. */
static recpack_event_kind end_of_input(recpack_decoder *decoder, recpack_event *event)
{
	switch (decoder->phase) {
	case HEADER_MARK:
		return fail(decoder, RECPACK_EMPTY_INPUT, event);
	case RECORD_MARK:
		return fail(decoder, RECPACK_MISSING_END_RECORD, event);
	case COMPLETE:
		event->offset = decoder->offset;
		return RECPACK_COMPLETE;
	default:
		return fail(decoder, RECPACK_CUT_SHORT, event);
	}
}

recpack_event_kind recpack_decode(recpack_decoder *decoder, const unsigned char *data,
    unsigned int size, recpack_event *event)
{
	register const unsigned char *p = data;
	register unsigned char *to;
	unsigned char c, n, i, s;

	event->used = 0;
	if (decoder->phase == FAULTED)
		return report_fault(decoder, event);
	if (size == 0)
		return end_of_input(decoder, event);

	do {
		if (decoder->phase == PAYLOAD) {
			/* The bulk of the bytes: summed, and copied when checked
			 * first, without a look at each one's meaning. */
			n = decoder->left;
			if (size < n)
				n = (unsigned char)size;
			s = decoder->sum;
			to = decoder->buffer;
			if (to == 0) {
				for (i = 0; i != n; ++i)
					s += p[i];
			} else {
				to += decoder->length - decoder->left;
				for (i = 0; i != n; ++i)
					s += to[i] = p[i];
			}
			decoder->sum = s;
			decoder->left -= n;
			if (decoder->left == 0)
				decoder->phase = CHECKSUM;
			if (decoder->buffer == 0) {
				event->payload = p;
				event->length = n;
				event->address = (decoder->start + decoder->taken) & 0xFFFFu;
				event->offset = decoder->offset;
				decoder->taken = (decoder->taken + n) & 0xFFFFu;
				event->used = (unsigned int)(p + n - data);
				return RECPACK_PAYLOAD;
			}
			p += n;
			size -= n;
			continue;
		}

		c = *p++;
		--size;
		event->used = (unsigned int)(p - data);
		switch (decoder->phase) {
		case HEADER_MARK:
			if (c != RECPACK_RECORD_MARK)
				return fail(decoder, RECPACK_NOT_RECORD_IMAGE, event);
			decoder->phase = HEADER_HIGH;
			break;
		case HEADER_HIGH:
			decoder->start = (unsigned int)c << 8;
			decoder->sum = c;
			decoder->phase = HEADER_LOW;
			break;
		case HEADER_LOW:
			decoder->start |= c;
			decoder->sum += c;
			decoder->phase = HEADER_SUM;
			break;
		case HEADER_SUM:
			if ((unsigned char)(decoder->sum + c) != 0) {
				decoder->left = c;
				return fail(decoder, RECPACK_BAD_HEADER_CHECKSUM, event);
			}
			decoder->offset = RECPACK_HEADER_SIZE;
			decoder->phase = RECORD_MARK;
			event->address = decoder->start;
			event->offset = 0;
			return RECPACK_ADDRESS;
		case RECORD_MARK:
			if (c != RECPACK_RECORD_MARK)
				return fail(decoder, RECPACK_BAD_RECORD_MARK, event);
			decoder->phase = RECORD_LENGTH;
			break;
		case RECORD_LENGTH:
			if (c == 0) {
				decoder->phase = END_LAST;
				break;
			}
			if (decoder->full ||
			    (unsigned long)decoder->taken + c > RECPACK_IMAGE_CAPACITY)
				return fail(decoder, RECPACK_OVER_CAPACITY, event);
			if ((unsigned long)decoder->taken + c == RECPACK_IMAGE_CAPACITY)
				decoder->full = 1;
			decoder->length = c;
			decoder->left = c;
			decoder->sum = c;
			decoder->phase = PAYLOAD;
			break;
		case CHECKSUM:
			if ((unsigned char)(decoder->sum + c) != 0) {
				decoder->left = c;
				return fail(decoder, RECPACK_BAD_CHECKSUM, event);
			}
			n = decoder->length;
			event->length = n;
			event->offset = decoder->offset;
			if (decoder->buffer == 0) {
				event->payload = 0;
				event->address = (decoder->start + decoder->taken - n) & 0xFFFFu;
			} else {
				event->payload = decoder->buffer;
				event->address = (decoder->start + decoder->taken) & 0xFFFFu;
				decoder->taken = (decoder->taken + n) & 0xFFFFu;
			}
			decoder->offset += (unsigned int)n + 3;
			decoder->phase = RECORD_MARK;
			return RECPACK_CHECKED;
		case END_LAST:
			if (c != 0)
				return fail(decoder, RECPACK_BAD_END_RECORD, event);
			decoder->phase = COMPLETE;
			event->offset = decoder->offset;
			return RECPACK_COMPLETE;
		default: /* COMPLETE */
			decoder->offset += RECPACK_END_SIZE;
			return fail(decoder, RECPACK_DATA_AFTER_END, event);
		}
	} while (size != 0);
	event->used = (unsigned int)(p - data);
	return RECPACK_NEED_INPUT;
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
