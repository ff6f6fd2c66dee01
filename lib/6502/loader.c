/* loader-6502-asm: the loader of lib/examples/loader.c on the 6502 core
 * in assembly (rp6502.s), fed a byte a call from loader_feed.s. For every
 * image it prints what loader-6502 prints: the start address, the length
 * and the data records, or what is wrong and where, with status 1. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "recpack.h"
#include "rp6502.h"

/* The memory the image is loaded into, standing for the machine's own: an
 * address lands at its place modulo the window's size. The core stores a
 * record's bytes from its first one's place on, so that one that runs past
 * the window's end goes on into the bytes after it: fold() moves them to
 * the window's start once the record is checked. */
#define WINDOW_SIZE 0x1000u
unsigned char window[WINDOW_SIZE + RECPACK_PAYLOAD_LIMIT - 1];

/* Read in blocks that feed() indexes with one byte. */
unsigned char block[255];

/* loader_feed.s */
extern unsigned char feed_end, feed_at;
#pragma zpsym ("feed_end")
#pragma zpsym ("feed_at")
unsigned char __fastcall__ feed(unsigned char at);

static void fold(void)
{
	unsigned int end = (rp6502_event.address & (WINDOW_SIZE - 1)) + rp6502_event.length;

	if (end > WINDOW_SIZE)
		memcpy(window, window + WINDOW_SIZE, end - WINDOW_SIZE);
}

/* recunpack's words, without its "recunpack: NAME: ". */
static int fail(void)
{
	recpack_fault fault = (recpack_fault)rp6502_event.fault;
	const char *text = recpack_fault_text(fault);

	if (fault == RECPACK_EMPTY_INPUT)
		fprintf(stderr, "%s\n", text);
	else if (fault == RECPACK_BAD_CHECKSUM || fault == RECPACK_BAD_HEADER_CHECKSUM)
		fprintf(stderr, "%s at offset %lu (expected %02X, found %02X)\n", text,
		    rp6502_event.offset, rp6502_event.expected, rp6502_event.found);
	else
		fprintf(stderr, "%s at offset %lu\n", text, rp6502_event.offset);
	return 1;
}

int main(void)
{
	int got;
	unsigned char at, kind;
	unsigned long records = 0;

	rp6502_begin();
	for (;;) {
		got = read(0, block, sizeof block);
		if (got < 0) {
			fputs("cannot read\n", stderr);
			return 1;
		}
		if (got == 0)
			break;
		feed_end = (unsigned char)got;
		at = 0;
		do {
			kind = feed(at);
			if (kind == RECPACK_CHECKED) {
				++records;
				fold();
			} else if (kind == RECPACK_FAULT) {
				return fail();
			}
			at = feed_at;
		} while (kind != RECPACK_NEED_INPUT && at != feed_end);
	}
	/* Whatever came after the end record was a fault: here the end of
	 * input says the image is whole, or where it stopped. */
	if (rp6502_finish() == RECPACK_FAULT)
		return fail();
	printf("start-address %04X\nlength %lu\ndata-records %lu\n", rp6502_event.address,
	    rp6502_event.count, records);
	return 0;
}
