/* core_check: the 6502 core (lib/6502) against the C decoder, both under
 * sim65 and fed the same bytes, a byte a call or in the same blocks. Every
 * event must be the same in all that it says, and each payload byte must
 * be where the core says it stored it.
 *
 *   core_check.prg bytes [FIRST LAST] < IMAGE        a byte a call
 *   core_check.prg blocks SIZE [FIRST LAST] < IMAGE  in blocks of SIZE,
 *                                                    1 to 16384
 *   core_check.prg random SEED COUNT    COUNT images made here: random,
 *                                       damaged, in random windows
 *
 * FIRST and LAST, the window, as strtoul() reads them.
 *
 * An image from standard input ends with its last event printed; random
 * ends with the count of images and events. At the first difference it
 * says what differs, and the status is 1.
 *
 * Built with SAFE_FIRST and SAFE_LAST, the core stores each byte at its
 * own address: random then sets a window inside those, always. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "recpack.h"
#include "rp6502.h"

#define BLOCK_MAX 16384u

static unsigned char block[BLOCK_MAX];
static recpack_decoder decoder;
static recpack_event event;
static unsigned long images;
static unsigned long compared;
static unsigned long fed;       /* bytes of this image fed so far */
static const char *difference;
static unsigned char c_seen, core_seen;  /* the kinds compared last */
static unsigned long endings[RECPACK_TEXT_HEX + 1];  /* images by fault, 0 complete */

#define CHECK(holds, what) \
	do { \
		if (!(holds)) { \
			difference = what; \
			return 0; \
		} \
	} while (0)

static int is_checksum_fault(unsigned char fault)
{
	return fault == RECPACK_BAD_CHECKSUM || fault == RECPACK_BAD_HEADER_CHECKSUM ||
	    fault == RECPACK_TEXT_HEX;
}

/* The C decoder's event of kind c_kind against the core's of kind
 * core_kind, in rp6502_event. Written for what cc65 makes fast: the
 * payload comes a byte at a time, many times over. */
static int same(unsigned char c_kind, unsigned char core_kind, unsigned char blocks)
{
	static unsigned int i;

	++compared;
	c_seen = c_kind;
	core_seen = core_kind;
	CHECK(c_kind == core_kind, "kind");
	if (blocks)
		CHECK(event.used == rp6502_event.used, "bytes taken");
	if (c_kind == RECPACK_NEED_INPUT)
		return 1;
	CHECK(event.offset == rp6502_event.offset, "offset");
	switch (c_kind) {
	case RECPACK_PAYLOAD:
		CHECK(event.address == rp6502_event.address, "payload address");
		CHECK(event.length == rp6502_event.length, "payload length");
		for (i = 0; i != event.length; ++i)
			CHECK(rp6502_dst[rp6502_event.index + i] == event.payload[i], "payload stored");
		break;
	case RECPACK_ADDRESS:
		CHECK(event.address == rp6502_event.address, "start address");
		break;
	case RECPACK_CHECKED:
		CHECK(event.address == rp6502_event.address, "record address");
		CHECK(event.length == rp6502_event.length, "record length");
		break;
	case RECPACK_COMPLETE:
		CHECK(event.address == rp6502_event.address, "start address at the end");
		CHECK(event.count == rp6502_event.count, "image bytes");
		break;
	case RECPACK_FAULT:
		CHECK(event.fault == rp6502_event.fault, "fault");
		CHECK(event.found == rp6502_event.found, "byte found");
		if (is_checksum_fault(event.fault))
			CHECK(event.expected == rp6502_event.expected, "checksum expected");
		if (event.fault == RECPACK_OUTSIDE_WINDOW)
			CHECK(event.address == rp6502_event.address, "first address outside");
		break;
	default:
		CHECK(0, "event kind");
	}
	return 1;
}

static void begin(void)
{
	recpack_begin(&decoder, 0);
	rp6502_begin();
	fed = 0;
	++images;
}

static int feed_byte(unsigned char byte)
{
	unsigned char c_kind = recpack_decode_byte(&decoder, byte, &event);

	++fed;
	return same(c_kind, rp6502_byte(byte), 0);
}

/* A block, until it is all taken or a fault: then once more, for nothing. */
static int feed_block(const unsigned char *p, unsigned int size)
{
	unsigned char c_kind;

	c_kind = recpack_decode(&decoder, p, 0, &event);
	if (!same(c_kind, rp6502_block(p, 0), 1))
		return 0;
	do {
		c_kind = recpack_decode(&decoder, p, size, &event);
		if (!same(c_kind, rp6502_block(p, size), 1))
			return 0;
		p += event.used;
		size -= event.used;
		fed += event.used;
	} while (size != 0 && c_kind != RECPACK_FAULT);
	if (size != 0) {
		c_kind = recpack_decode(&decoder, p, size, &event);
		return same(c_kind, rp6502_block(p, size), 1);
	}
	return 1;
}

/* The input ends, twice; then a byte comes all the same. The first end's
 * event is kept in last. */
static recpack_event last;
static unsigned char last_kind;

/* rp6502_finish entered with A holding a: called as a __fastcall__
 * function of one byte, cc65 loads the byte into A and pushes nothing.
 * rp_finish must give its event whatever A held (COMPLETE again past the
 * end record, the fault again after one). */
typedef unsigned char (__fastcall__ *finish_with_a)(unsigned char a);
#define finish_from(a) (((finish_with_a)rp6502_finish)(a))
static const unsigned char held_in_a[] = {RECPACK_NEED_INPUT, RECPACK_FAULT, 0xA5};

static int end_of_input(void)
{
	unsigned char c_kind = recpack_finish(&decoder, &event);
	unsigned char i;

	if (!same(c_kind, rp6502_finish(), 0))
		return 0;
	last = event;
	last_kind = c_kind;
	++endings[c_kind == RECPACK_FAULT && event.fault <= RECPACK_TEXT_HEX ? event.fault : 0];
	c_kind = recpack_finish(&decoder, &event);
	if (!same(c_kind, rp6502_finish(), 0))
		return 0;
	for (i = 0; i != sizeof held_in_a; ++i) {
		c_kind = recpack_finish(&decoder, &event);
		if (!same(c_kind, finish_from(held_in_a[i]), 0))
			return 0;
	}
	return feed_byte(RECPACK_RECORD_MARK);
}

static int report(void)
{
	printf("the core differs from the C decoder: %s, image %lu, after %lu bytes\n"
	       "C: kind %u offset %lu address %04X length %u fault %u expected %02X found %02X\n"
	       "core: kind %u offset %lu address %04X length %u fault %u expected %02X found %02X\n",
	    difference, images, fed, c_seen, event.offset, event.address, event.length,
	    (unsigned int)event.fault, event.expected, event.found, core_seen, rp6502_event.offset,
	    rp6502_event.address, rp6502_event.length, rp6502_event.fault, rp6502_event.expected,
	    rp6502_event.found);
	return 1;
}

/* Standard input, read in blocks of size, fed a byte a call or a block,
 * in the window of the arguments at window (none if window is 0). */
static int check_input(unsigned int size, unsigned char by_byte, char **window)
{
	int got;
	unsigned int i, first, final;

	begin();
	if (window) {
		first = (unsigned int)strtoul(window[0], 0, 0);
		final = (unsigned int)strtoul(window[1], 0, 0);
		recpack_window(&decoder, first, final);
		rp6502_window(first, final);
	}
	for (;;) {
		got = read(0, block, size);
		if (got < 0) {
			fputs("cannot read\n", stderr);
			return 2;
		}
		if (got == 0)
			break;
		if (by_byte) {
			for (i = 0; i != (unsigned int)got; ++i)
				if (!feed_byte(block[i]))
					return report();
		} else if (!feed_block(block, (unsigned int)got)) {
			return report();
		}
	}
	if (!end_of_input())
		return report();
	if (last_kind == RECPACK_FAULT) {
		printf("fault %u at offset %lu", (unsigned int)last.fault, last.offset);
		if (is_checksum_fault(last.fault))
			printf(", expected %02X", last.expected);
		printf(", found %02X\n", last.found);
	} else {
		printf("complete, start %04X, %lu bytes\n", last.address, last.count);
	}
	printf("%lu events the same\n", compared);
	return 0;
}

/* Random images. */
#include "random_image.h"

static void set_window(void)
{
	unsigned int first, last;
	unsigned long span = plan.size;

#ifdef SAFE_FIRST
	first = SAFE_FIRST + below(SAFE_LAST - SAFE_FIRST + 1);
	last = first + below(SAFE_LAST - first + 1);
#else
	if (below(2) == 0)
		return;
	if (span > 2000)
		span = 2000;
	first = plan.start + below((unsigned int)span + 64) - 32;
	if (below(8) == 0)
		last = first - 1;               /* every address */
	else if (below(8) == 0)
		last = first - 1 - below(64);   /* all but a few, round past FFFF */
	else
		last = first + below((unsigned int)span + 64);
#endif
	recpack_window(&decoder, first, last);
	rp6502_window(first, last);
}

static int check_random(unsigned long count)
{
	unsigned int size, n;
	int byte;

	while (count-- != 0) {
		plan_image();
#ifdef SAFE_FIRST
		/* Starts around the window, stores only inside it. */
		plan.start = SAFE_FIRST - 0x800 + below(SAFE_LAST - SAFE_FIRST + 0x1000);
#endif
		begin();
		set_window();
		size = below(2) ? 1 : below(8) == 0 ? BLOCK_MAX : 1 + below(700);
		for (;;) {
			n = 0;
			while (n != size && (byte = next_byte()) >= 0)
				block[n++] = (unsigned char)byte;
			if (n == 0)
				break;
			if (size == 1) {
				if (!feed_byte(block[0]))
					return report();
			} else if (!feed_block(block, n)) {
				return report();
			}
			if (n != size)
				break;
		}
		if (!end_of_input())
			return report();
	}
	printf("%lu images, %lu events the same\nendings:", images, compared);
	for (n = 0; n != sizeof endings / sizeof endings[0]; ++n)
		printf(" %u:%lu", n, endings[n]);
	printf("\n");
	return 0;
}

#ifdef SAFE_FIRST
/* Where the program's memory ends (ld65's), below the window it stores in. */
extern unsigned char _BSS_RUN__[], _BSS_SIZE__[];
#endif

int main(int argc, char **argv)
{
	unsigned long size;

#ifdef SAFE_FIRST
	if ((unsigned int)_BSS_RUN__ + (unsigned int)_BSS_SIZE__ > SAFE_FIRST) {
		fputs("the program reaches into the window it stores in\n", stderr);
		return 2;
	}
#endif
	if ((argc == 2 || argc == 4) && strcmp(argv[1], "bytes") == 0)
		return check_input(BLOCK_MAX, 1, argc == 4 ? argv + 2 : 0);
	if ((argc == 3 || argc == 5) && strcmp(argv[1], "blocks") == 0) {
		size = strtoul(argv[2], 0, 10);
		if (size >= 1 && size <= BLOCK_MAX)
			return check_input((unsigned int)size, 0, argc == 5 ? argv + 3 : 0);
	}
	if (argc == 4 && strcmp(argv[1], "random") == 0) {
		seed = strtoul(argv[2], 0, 10);
		make_noise();
		return check_random(strtoul(argv[3], 0, 10));
	}
	fputs("usage: core_check.prg bytes [FIRST LAST] | blocks SIZE [FIRST LAST] |"
	      " random SEED COUNT\n", stderr);
	return 2;
}
