/* recpack.c: the record image decoder. Written for cc65 and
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

	/* All zero is the start: HEADER_MARK, at offset 0, nothing taken. */
	for (i = sizeof *decoder; i-- != 0;)
		((unsigned char *)decoder)[i] = 0;
	decoder->buffer = record_buffer;
}

/* By phase: the fault when the input ends there (up to END_LAST), the
 * fault when its byte is wrong, and the event when it holds. */
static const unsigned char end_faults[] = {
	RECPACK_EMPTY_INPUT,
	RECPACK_CUT_SHORT,
	RECPACK_CUT_SHORT,
	RECPACK_CUT_SHORT,
	RECPACK_MISSING_END_RECORD,
	RECPACK_CUT_SHORT,
	RECPACK_CUT_SHORT,
	RECPACK_CUT_SHORT,
	RECPACK_CUT_SHORT
};
static const unsigned char wrong_faults[] = {
	RECPACK_NOT_RECORD_IMAGE,
	0,
	0,
	RECPACK_BAD_HEADER_CHECKSUM,
	RECPACK_BAD_RECORD_MARK,
	0,
	0,
	RECPACK_BAD_CHECKSUM,
	RECPACK_BAD_END_RECORD,
	RECPACK_DATA_AFTER_END
};
static const unsigned char kinds[] = {
	0,
	0,
	0,
	RECPACK_ADDRESS,
	0,
	0,
	0,
	RECPACK_CHECKED,
	RECPACK_COMPLETE
};

/* Written for code that cc65 makes small: one way out for every event. */
recpack_event_kind recpack_decode(recpack_decoder *decoder_arg, const unsigned char *data,
    unsigned int size, recpack_event *event_arg)
{
	/* In registers (cc65's zero page), each member is a short reach. */
	register recpack_decoder *decoder = decoder_arg;
	register recpack_event *event = event_arg;
	register const unsigned char *p = data;
	SCRATCH unsigned int rest;
	SCRATCH unsigned char *to;
	SCRATCH unsigned char c, n, at, kind, phase, sum, fault, expected, found;

	rest = size;
	at = 0;
	kind = RECPACK_NEED_INPUT;
	fault = RECPACK_NO_FAULT;
	expected = 0;
	found = 0;
	phase = decoder->phase;
	sum = decoder->sum;
	to = decoder->buffer;
	/* The input ending past the end record: the image complete. After a
	 * fault, nothing more happens (and the kind is not used). */
	if (phase >= COMPLETE && (phase == FAULTED || rest == 0)) {
		kind = RECPACK_COMPLETE;
		goto done;
	}
	/* Past a record: the offset moves on to the next, once a byte of it
	 * comes or the input ends. A call ends at every record's end, so the
	 * phase is where it begins. The header's length is 1, the end
	 * record's 0. */
	if (phase == RECORD_MARK || phase == COMPLETE)
		decoder->offset += decoder->length + 3u;
	if (rest == 0) {
		fault = end_faults[phase];
		goto done;
	}
	do {
		if (phase == PAYLOAD) {
			/* The bulk of an image: summed, and copied when checked
			 * first, in short loops without a look at each byte. */
			n = decoder->left;
			if (rest < n)
				n = (unsigned char)rest;
			rest -= n;
			at = decoder->length;
			at -= decoder->left;
			if ((decoder->left -= n) == 0)
				phase = CHECKSUM;
			event->payload = p;
			event->length = n;
			if (to == 0) {
				do
					sum += *p++;
				while (--n != 0);
				kind = RECPACK_PAYLOAD;
				break;
			}
			do
				sum += to[at++] = *p++;
			while (--n != 0);
			at = 0;
			continue;
		}

		c = *p++;
		--rest;
		if (phase == HEADER_MARK || phase == RECORD_MARK) {
			if (c != RECPACK_RECORD_MARK)
				goto wrong;
			sum = 0;
		} else {
			if (phase == RECORD_LENGTH) {
				decoder->length = c;
				if (c == 0) {
					phase = END_LAST;
					continue;
				}
				if ((decoder->taken += c) > RECPACK_IMAGE_CAPACITY) {
					fault = RECPACK_OVER_CAPACITY;
					break;
				}
				decoder->left = c;
			} else if (phase < HEADER_SUM) {
				/* At the low byte, the sum so far is the high byte. */
				decoder->address = (unsigned short)((unsigned int)sum << 8 | c);
				decoder->length = 1;
			} else {
				/* HEADER_SUM, CHECKSUM, END_LAST: the record's sum
				 * (the end record's two zeros) comes to 0. COMPLETE:
				 * a byte too many, past the end record. */
				sum += c;
				if (sum != 0 || phase == COMPLETE) {
					if (phase < END_LAST) {
						found = c;
						expected = (unsigned char)(c - sum);
					}
wrong:
					fault = wrong_faults[phase];
					break;
				}
				/* On to the next phase; from CHECKSUM, back to
				 * RECORD_MARK, the one after HEADER_SUM. */
				kind = kinds[phase];
				if (phase == CHECKSUM)
					phase = HEADER_SUM;
				++phase;
				break;
			}
			sum += c;
		}
		++phase;
	} while (rest != 0);

done:
	event->used = (unsigned int)(p - data);
	event->offset = decoder->offset;
	if (fault != RECPACK_NO_FAULT) {
		decoder->length = fault;
		sum = expected;
		decoder->left = found;
		phase = FAULTED;
	}
	decoder->sum = sum;
	decoder->phase = phase;
	if (phase == FAULTED) {
		event->fault = (recpack_fault)decoder->length;
		event->expected = decoder->sum;
		event->found = decoder->left;
		return RECPACK_FAULT;
	}
	event->address = (unsigned short)(decoder->address + at);
	if (kind == RECPACK_CHECKED) {
		n = decoder->length;
		event->payload = to;
		event->length = n;
		decoder->address += n;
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
