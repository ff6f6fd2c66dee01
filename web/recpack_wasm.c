/* recpack_wasm.c: librecpack as a WebAssembly module for JavaScript.
 *
 * Every call into the library from the page and the npm package goes
 * through here. JavaScript owns no pointers: it writes its bytes into
 * rp_input, reads the record image from rp_output, and reads each event
 * as the flat words of rp_event (the layout of recpack_event is the C
 * compiler's business, these words are the module's). The decoder's
 * state, with its record buffer, lies in one place that JavaScript saves
 * and restores around its calls, so that it can keep any number of
 * decoders going at once. Built with clang for wasm32 with no C library:
 * nothing is imported. */
#include "recpack.h"

#define EXPORT(name) __attribute__((export_name(#name)))

static unsigned char input[RECPACK_IMAGE_CAPACITY];
/* The largest record image, of a whole memory image. */
static unsigned char output[RECPACK_IMAGE_SIZE(RECPACK_IMAGE_CAPACITY)];

/* What a decoder is between two calls: saved and restored whole. */
static struct {
	recpack_decoder decoder;
	unsigned char record[RECPACK_PAYLOAD_LIMIT];
} state;

/* The last event, word by word, in the order of enum event_word. */
enum event_word {
	EV_OFFSET,
	EV_COUNT,
	EV_USED,
	EV_ADDRESS,
	EV_LENGTH,
	EV_FAULT,
	EV_EXPECTED,
	EV_FOUND,
	EV_PAYLOAD,
	EV_WORDS
};
static unsigned long event_words[EV_WORDS];

EXPORT(input) unsigned char *rp_input(void) { return input; }
EXPORT(output) unsigned char *rp_output(void) { return output; }
EXPORT(state) void *rp_state(void) { return &state; }
EXPORT(state_size) unsigned int rp_state_size(void) { return sizeof state; }
EXPORT(event) unsigned long *rp_event(void) { return event_words; }

/* The record image of the first count bytes of input (count at most
 * RECPACK_IMAGE_CAPACITY, the caller checks) for start, into output in
 * one block, which holds the largest; returns its size. */
EXPORT(encode) unsigned long rp_encode(unsigned int start, unsigned long count)
{
	recpack_encoder encoder;

	recpack_encode_begin(&encoder, start, input, count);
	return recpack_encode(&encoder, output, sizeof output);
}

/* Starts the decoder in state: with check_first, each record's payload is
 * checked before it is handed over (in state.record); else it comes as
 * it arrives, pointing into input. */
EXPORT(begin) void rp_begin(int check_first)
{
	recpack_begin(&state.decoder, check_first ? state.record : 0);
}

static int told(recpack_event_kind kind, const recpack_event *event)
{
	event_words[EV_OFFSET] = event->offset;
	event_words[EV_COUNT] = event->count;
	event_words[EV_USED] = event->used;
	event_words[EV_ADDRESS] = event->address;
	event_words[EV_LENGTH] = event->length;
	event_words[EV_FAULT] = kind == RECPACK_FAULT ? (unsigned long)event->fault : 0;
	event_words[EV_EXPECTED] = event->expected;
	event_words[EV_FOUND] = event->found;
	event_words[EV_PAYLOAD] =
	    kind == RECPACK_PAYLOAD || kind == RECPACK_CHECKED ? (unsigned long)event->payload : 0;
	return (int)kind;
}

/* Feeds input[at] to input[at + size - 1]; returns the event's kind and
 * leaves its words in event_words. */
EXPORT(decode) int rp_decode(unsigned int at, unsigned int size)
{
	recpack_event event;

	return told(recpack_decode(&state.decoder, input + at, size, &event), &event);
}

/* After rp_begin: the addresses the image may write, first to last. */
EXPORT(window) void rp_window(unsigned int first, unsigned int last)
{
	recpack_window(&state.decoder, first, last);
}

/* The input has ended. */
EXPORT(finish) int rp_finish(void)
{
	recpack_event event;

	return told(recpack_finish(&state.decoder, &event), &event);
}

/* Where the last reading of an address stopped, as an offset in input. */
static unsigned long address_rest;

EXPORT(address_rest) unsigned long *rp_address_rest(void) { return &address_rest; }

/* Reads the NUL-terminated text in input as recpack reads its start
 * address; returns the address in the low 16 bits, and above them one
 * bit each for has_digit, negative, too_large and wide, then the prefix
 * character. */
EXPORT(read_address) unsigned long rp_read_address(void)
{
	recpack_address_reading reading;

	recpack_read_address((const char *)input, &reading);
	address_rest = (unsigned long)(reading.rest - (const char *)input);
	return reading.address | (unsigned long)reading.has_digit << 16 |
	    (unsigned long)reading.negative << 17 | (unsigned long)reading.too_large << 18 |
	    (unsigned long)reading.wide << 19 | (unsigned long)(unsigned char)reading.prefix << 20;
}

EXPORT(fault_text) const char *rp_fault_text(int fault)
{
	return recpack_fault_text((recpack_fault)fault);
}
