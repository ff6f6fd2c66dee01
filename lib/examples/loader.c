/* loader: a record image loader, as a ROM monitor would have it, for any
 * C compiler with read() and printf(): cc65's sim6502 target, say.
 * It reads the image from standard input in blocks, places each payload
 * byte at its address in a memory window of its own, and prints what it
 * loaded: the start address, the length and the data records. A damaged
 * image prints what is wrong and where, and ends with status 1. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "recpack.h"

/* The memory the image is loaded into, standing for the machine's own:
 * an address lands at its place modulo the window's size. */
#define WINDOW_SIZE 0x1000u
static unsigned char window[WINDOW_SIZE];

static unsigned char block[512];
static recpack_decoder decoder;
static recpack_event event;

static void place(unsigned int address, const unsigned char *payload, unsigned int length)
{
	unsigned int at = address & (WINDOW_SIZE - 1);
	unsigned int room = WINDOW_SIZE - at;

	if (length > room) {
		memcpy(window + at, payload, room);
		payload += room;
		length -= room;
		at = 0;
	}
	memcpy(window + at, payload, length);
}

/* recunpack's words, without its "recunpack: NAME: ". */
static int fail(void)
{
	const char *text = recpack_fault_text(event.fault);

	if (event.fault == RECPACK_EMPTY_INPUT)
		fprintf(stderr, "%s\n", text);
	else if (event.fault == RECPACK_BAD_CHECKSUM || event.fault == RECPACK_BAD_HEADER_CHECKSUM)
		fprintf(stderr, "%s at offset %lu (expected %02X, found %02X)\n", text, event.offset,
		    event.expected, event.found);
	else
		fprintf(stderr, "%s at offset %lu\n", text, event.offset);
	return 1;
}

int main(void)
{
	const unsigned char *p;
	int got;
	unsigned int left;
	unsigned long records = 0;

	recpack_begin(&decoder, 0);
	for (;;) {
		got = read(0, block, sizeof block);
		if (got < 0) {
			fputs("cannot read\n", stderr);
			return 1;
		}
		if (got == 0)
			break;
		p = block;
		left = (unsigned int)got;
		do {
			switch (recpack_decode(&decoder, p, left, &event)) {
			case RECPACK_PAYLOAD:
				place(event.address, event.payload, event.length);
				break;
			case RECPACK_CHECKED:
				++records;
				break;
			case RECPACK_FAULT:
				return fail();
			default:
				break;
			}
			p += event.used;
			left -= event.used;
		} while (left != 0);
	}
	/* Whatever came after the end record was a fault: here the end of
	 * input says the image is whole, or where it stopped. */
	if (recpack_finish(&decoder, &event) == RECPACK_FAULT)
		return fail();
	printf("start-address %04X\nlength %lu\ndata-records %lu\n", event.address, event.count,
	    records);
	return 0;
}
