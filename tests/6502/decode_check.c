/* decode_check: the library's decoder for cc65 in assembly
 * (lib/6502/recpack_decode.s) against recpack_decode.c built by cc65,
 * its functions renamed c_recpack_*, both under sim65. After every call
 * both must have returned the same event, left the same 20 bytes in their
 * decoders and written the same bytes of their events, each event laid
 * with the same pattern beforehand: the members a call leaves unwritten
 * must be the same ones. Record buffers are compared too.
 *
 *   decode_check.prg bytes [FIRST LAST] < IMAGE        a byte a call
 *   decode_check.prg blocks SIZE [FIRST LAST] < IMAGE  in blocks of SIZE,
 *                                                      1 to 16384
 *   decode_check.prg random SEED COUNT   COUNT runs made here: random and
 *                                        damaged images, random bytes,
 *                                        windows, starting states, splits
 *   decode_check.prg restarts SEED COUNT the same runs, each after the
 *                                        first started by recpack_restart
 *                                        from where the last one stopped
 *   decode_check.prg headers             every byte at each place of a
 *                                        header of hex digits
 *
 * An image from standard input goes to two pairs of decoders at once,
 * one unbuffered, one with a record buffer; a byte a call, each pair
 * takes the bytes through the macro and the function in turn. It ends
 * with the unbuffered pair's last event, then the count of calls
 * compared. At the first difference it says what differs, and the status
 * is 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "recpack.h"

/* recpack_decode.c, as cc65 builds it, under other names. */
void c_recpack_begin(recpack_decoder *decoder, unsigned char *record_buffer);
void c_recpack_restart(recpack_decoder *decoder);
void c_recpack_window(recpack_decoder *decoder, unsigned int first, unsigned int last);
recpack_event_kind c_recpack_decode(recpack_decoder *decoder, const unsigned char *data,
    unsigned int size, recpack_event *event);
recpack_event_kind c_recpack_decode_byte(recpack_decoder *decoder, unsigned char byte,
    recpack_event *event);
recpack_event_kind c_recpack_finish(recpack_decoder *decoder, recpack_event *event);

#define BLOCK_MAX 16384u
/* A record buffer, with room for a state made elsewhere: a place up to
 * 255 in it, and as many bytes again. */
#define BUFFER_SIZE 512u

static unsigned char block[BLOCK_MAX];

/* A pair: the C decoder's side and the assembly's. */
struct pair {
	recpack_decoder c, s;
	recpack_event ce, se;
	unsigned char *cbuf, *sbuf;
	unsigned char last_kind;
};
static unsigned char buffers[4][BUFFER_SIZE];
static struct pair pairs[2];
static unsigned long compared;
static const char *difference;
static unsigned char pattern;
static unsigned char buffers_always;  /* compared after every call */

static struct pair *failed;
static unsigned char failed_kinds[2];

static void fail(const char *what)
{
	if (difference == 0)
		difference = what;
}

static void dump(const char *name, const void *p, unsigned char n)
{
	unsigned char i;

	printf("%s", name);
	for (i = 0; i != n; ++i)
		printf(" %02X", ((const unsigned char *)p)[i]);
	printf("\n");
}

/* The assembly's pointer as the C decoder's would be: into its own
 * decoder's byte or its own buffer, else the same. */
static const unsigned char *as_c(struct pair *q, const unsigned char *p)
{
	if (p == &q->s.byte)
		return &q->c.byte;
	if (p >= q->sbuf && p < q->sbuf + BUFFER_SIZE)
		return q->cbuf + (p - q->sbuf);
	return p;
}

static void compare(struct pair *q, unsigned char ck, unsigned char sk, unsigned char buffers_too)
{
	++compared;
	if (difference == 0) {
		failed = q;
		failed_kinds[0] = ck;
		failed_kinds[1] = sk;
	}
	if (ck != sk)
		fail("the events differ");
	if (memcmp(&q->c, &q->s, 4) != 0 || memcmp((unsigned char *)&q->c + 6,
	    (unsigned char *)&q->s + 6, sizeof q->c - 6) != 0)
		fail("the decoders differ");
	if ((unsigned char *)as_c(q, q->s.buffer) != q->c.buffer)
		fail("the decoders' buffers differ");
	if (memcmp((unsigned char *)&q->ce + 2, (unsigned char *)&q->se + 2, sizeof q->ce - 2) != 0)
		fail("the events' members differ");
	if (q->se.payload != q->ce.payload && as_c(q, q->se.payload) != q->ce.payload)
		fail("the events' payload differs");
	if (buffers_too && memcmp(q->cbuf, q->sbuf, BUFFER_SIZE) != 0)
		fail("the record buffers differ");
	q->last_kind = ck;
}

static void lay(struct pair *q)
{
	pattern += 0x5B;
	memset(&q->ce, pattern, sizeof q->ce);
	memset(&q->se, pattern, sizeof q->se);
}

/* How a pair is fed a byte: 0 the function, 1 the macro. */
static void feed_byte(struct pair *q, unsigned char byte, unsigned char macro)
{
	unsigned char ck, sk;

	if (difference)
		return;  /* the difference stays to be seen */
	lay(q);
	ck = c_recpack_decode_byte(&q->c, byte, &q->ce);
	if (macro)
		sk = recpack_decode_byte(&q->s, byte, &q->se);
	else
		sk = (recpack_decode_byte)(&q->s, byte, &q->se);
	compare(q, ck, sk, buffers_always || ck == RECPACK_CHECKED || ck == RECPACK_FAULT);
}

/* One call on size bytes at data; returns the bytes taken. */
static unsigned int feed_call(struct pair *q, const unsigned char *data, unsigned int size)
{
	unsigned char ck, sk;

	if (difference)
		return 1;
	lay(q);
	ck = c_recpack_decode(&q->c, data, size, &q->ce);
	sk = recpack_decode(&q->s, data, size, &q->se);
	compare(q, ck, sk, buffers_always || ck == RECPACK_CHECKED || ck == RECPACK_FAULT);
	return q->ce.used;
}

/* A block, call after call until it is taken or at a fault (and once
 * more there, which must take nothing). */
static void feed_block(struct pair *q, const unsigned char *data, unsigned int size)
{
	unsigned int used;

	while (size != 0 && difference == 0) {
		used = feed_call(q, data, size);
		if (used > size) {
			fail("more taken than fed");
			return;
		}
		if (q->last_kind == RECPACK_FAULT) {
			feed_call(q, data + used, size - used);
			return;
		}
		data += used;
		size -= used;
	}
}

static void finish(struct pair *q)
{
	unsigned char ck, sk;

	if (difference)
		return;
	lay(q);
	ck = c_recpack_finish(&q->c, &q->ce);
	sk = recpack_finish(&q->s, &q->se);
	compare(q, ck, sk, 1);
}

static void begin(struct pair *q, unsigned char buffered)
{
	c_recpack_begin(&q->c, buffered ? q->cbuf : 0);
	recpack_begin(&q->s, buffered ? q->sbuf : 0);
	memset(q->cbuf, 0x55, BUFFER_SIZE);
	memset(q->sbuf, 0x55, BUFFER_SIZE);
	compare(q, 0, 0, 1);
}

/* A new image with the buffer and window the pair had. */
static void restart(struct pair *q)
{
	c_recpack_restart(&q->c);
	recpack_restart(&q->s);
	memset(q->cbuf, 0x55, BUFFER_SIZE);
	memset(q->sbuf, 0x55, BUFFER_SIZE);
	compare(q, 0, 0, 1);
}

static void window(struct pair *q, unsigned int first, unsigned int last)
{
	c_recpack_window(&q->c, first, last);
	recpack_window(&q->s, first, last);
	compare(q, 0, 0, 0);
}

static int is_checksum_fault(unsigned char fault)
{
	return fault == RECPACK_BAD_CHECKSUM || fault == RECPACK_BAD_HEADER_CHECKSUM ||
	    fault == RECPACK_TEXT_HEX;
}

static int report(void)
{
	if (difference == 0)
		return 0;
	printf("%s after %lu calls the same: events %u (C), %u\n", difference, compared - 1,
	    failed_kinds[0], failed_kinds[1]);
	dump("C decoder  ", &failed->c, sizeof failed->c);
	dump("asm decoder", &failed->s, sizeof failed->s);
	dump("C event    ", &failed->ce, sizeof failed->ce);
	dump("asm event  ", &failed->se, sizeof failed->se);
	return 1;
}

/* Standard input, read in blocks of size, fed a byte a call or a block,
 * in the window of the arguments at window_words (none if 0). */
static int check_input(unsigned int size, unsigned char by_byte, char **window_words)
{
	int got;
	unsigned int i, first, last;
	unsigned char k;
	unsigned long fed = 0;
	recpack_event *e = &pairs[0].ce;

	for (k = 0; k != 2; ++k) {
		begin(&pairs[k], k);
		if (window_words) {
			first = (unsigned int)strtoul(window_words[0], 0, 0);
			last = (unsigned int)strtoul(window_words[1], 0, 0);
			window(&pairs[k], first, last);
		}
	}
	for (;;) {
		got = read(0, block, size);
		if (got < 0) {
			fputs("cannot read\n", stderr);
			return 2;
		}
		if (got == 0)
			break;
		for (k = 0; k != 2; ++k) {
			if (pairs[k].last_kind == RECPACK_FAULT)
				continue;
			if (by_byte) {
				for (i = 0; i != (unsigned int)got; ++i) {
					feed_byte(&pairs[k], block[i], (unsigned char)((fed + i + k) & 1));
					if (pairs[k].last_kind == RECPACK_FAULT)
						break;
				}
			} else {
				feed_block(&pairs[k], block, (unsigned int)got);
			}
		}
		fed += (unsigned int)got;
		if (difference)
			return report();
	}
	finish(&pairs[0]);
	finish(&pairs[1]);
	if (difference)
		return report();
	if (pairs[0].last_kind == RECPACK_FAULT) {
		printf("fault %u at offset %lu", (unsigned int)e->fault, e->offset);
		if (is_checksum_fault(e->fault))
			printf(", expected %02X", e->expected);
		printf(", found %02X\n", e->found);
	} else {
		printf("complete, start %04X, %lu bytes\n", e->address, e->count);
	}
	printf("%lu events the same\n", compared);
	return 0;
}

/* Random runs. */
#include "random_image.h"

/* A state made elsewhere: random bytes, with the buffer the pair's or
 * none, and often a phase, fault or count near the edges. */
static void random_state(struct pair *q)
{
	unsigned char i, *b = (unsigned char *)&q->c;

	for (i = 0; i != sizeof q->c; ++i)
		b[i] = (unsigned char)random16();
	q->c.buffer = below(2) ? q->cbuf : 0;
	if (below(2))
		q->c.phase = (unsigned char)below(16);
	if (below(4) == 0)
		q->c.now.record.left = (unsigned char)below(3);
	if (below(4) == 0)
		q->c.full = (unsigned char)below(2);
	if (below(4) == 0)
		q->c.taken = (unsigned short)(0 - below(600));
	if (below(4) == 0)
		q->c.window_size = 0;
	if (below(4) == 0)
		q->c.now.fault.code = (unsigned char)below(16);
	if (below(8) == 0)
		q->c.offset = 0xFFFFFFF0UL + below(16);
	memcpy(&q->s, &q->c, sizeof q->c);
	if (q->c.buffer)
		q->s.buffer = q->sbuf;
}

/* The run's bytes: a planned image, or (one run in eight) random bytes. */
static unsigned char random_bytes;
static unsigned int random_left;

static int run_byte(void)
{
	if (!random_bytes)
		return next_byte();
	if (random_left == 0)
		return -1;
	--random_left;
	return below(4) == 0 ? RECPACK_RECORD_MARK : (unsigned char)random16();
}

static void random_window(struct pair *q)
{
	unsigned int first = plan.start + below(600) - 300;
	unsigned int last;

	switch (below(4)) {
	case 0:
		last = first - 1;               /* every address */
		break;
	case 1:
		last = first - 1 - below(64);   /* round past FFFF */
		break;
	default:
		last = first + below(1200);
		break;
	}
	window(q, first, last);
}

/* Each run after the first starts by recpack_restart from the state the
 * last left (a fault, the end, a state made elsewhere), its window kept or
 * a new one given. */
static unsigned char restarting;

static int check_random(unsigned long count)
{
	struct pair *q = &pairs[0];
	unsigned long runs = 0;
	unsigned int n, size, used;
	int byte;
	unsigned char style;

	while (count-- != 0 && difference == 0) {
		++runs;
		plan_image();
		random_bytes = below(8) == 0;
		random_left = below(400);
		if (restarting && runs != 1)
			restart(q);
		else
			begin(q, (unsigned char)below(2));
		if (below(2))
			random_window(q);
		if (below(4) == 0)
			random_state(q);
		/* 0: a byte a call, through either entry; 1: blocks of one size;
		 * 2: blocks of random sizes, now and then of none. */
		style = (unsigned char)below(3);
		size = style == 0 ? 1 : below(4) == 0 ? 300 + below(2000) : 1 + below(300);
		for (;;) {
			if (style == 2)
				size = below(16) == 0 ? 0 : below(4) == 0 ? 1 + below(8) : 1 + below(600);
			n = 0;
			while (n != size && (byte = run_byte()) >= 0)
				block[n++] = (unsigned char)byte;
			if (style == 0) {
				if (n == 0)
					break;
				feed_byte(q, block[0], (unsigned char)below(2));
				if (q->last_kind == RECPACK_FAULT && below(2))
					break;
				continue;
			}
			if (n == 0 && size != 0)
				break;
			/* The block's calls, each a call of its own size. */
			used = 0;
			do {
				used += feed_call(q, block + used, n - used);
			} while (used < n && difference == 0 &&
			    (q->last_kind != RECPACK_FAULT || below(2)));
			if (q->last_kind == RECPACK_FAULT && below(4) != 0)
				break;
			if (n != size)
				break;
		}
		finish(q);
		if (below(2))
			finish(q);
		if (below(2))
			feed_call(q, block, 1 + below(8));
	}
	if (difference)
		return report();
	printf("%lu runs, %lu calls the same\n", runs, compared);
	return 0;
}

/* Every byte at each place of a header whose other two are ASCII hex
 * digits, the checksum wrong but for one byte at the last place: TEXT_HEX
 * only when all three are digits, either case. */
static int check_headers(void)
{
	static const unsigned char digits[3] = {'1', 'a', 'F'};
	unsigned char header[RECPACK_HEADER_SIZE];
	unsigned char place;
	unsigned int b;

	for (place = 0; place != 3; ++place)
		for (b = 0; b != 256; ++b) {
			header[0] = RECPACK_RECORD_MARK;
			memcpy(header + 1, digits, 3);
			header[1 + place] = (unsigned char)b;
			begin(&pairs[0], 0);
			feed_block(&pairs[0], header, sizeof header);
			if (report())
				return 1;
		}
	printf("%lu calls the same\n", compared);
	return 0;
}

int main(int argc, char **argv)
{
	unsigned long size;
	unsigned char k;

	for (k = 0; k != 2; ++k) {
		pairs[k].cbuf = buffers[2 * k];
		pairs[k].sbuf = buffers[2 * k + 1];
	}
	if ((argc == 2 || argc == 4) && strcmp(argv[1], "bytes") == 0)
		return check_input(BLOCK_MAX, 1, argc == 4 ? argv + 2 : 0);
	if ((argc == 3 || argc == 5) && strcmp(argv[1], "blocks") == 0) {
		size = strtoul(argv[2], 0, 10);
		if (size >= 1 && size <= BLOCK_MAX)
			return check_input((unsigned int)size, 0, argc == 5 ? argv + 3 : 0);
	}
	if (argc == 2 && strcmp(argv[1], "headers") == 0)
		return check_headers();
	if (argc == 4 && (strcmp(argv[1], "random") == 0 || strcmp(argv[1], "restarts") == 0)) {
		restarting = argv[1][1] == 'e';
		seed = strtoul(argv[2], 0, 10);
		make_noise();
		buffers_always = 1;
		return check_random(strtoul(argv[3], 0, 10));
	}
	fputs("usage: decode_check.prg bytes [FIRST LAST] | blocks SIZE [FIRST LAST] |"
	      " random SEED COUNT | restarts SEED COUNT | headers\n", stderr);
	return 2;
}
