/* decode_bench.c: librecpack's decoder on a small machine, for
 * bench/targets. It feeds a whole 64 KiB record image (a header at 0000,
 * 257 records of 255 bytes, one of 1, the end record: 66317 bytes), made
 * as it goes from one record kept in RAM, since no such machine holds the
 * image itself, and counts the payload without storing it.
 *
 * Built with one of:
 *   BENCH_BYTE       a byte a call, through recpack_decode_byte
 *   BENCH_BLOCK=n    blocks of n bytes, through recpack_decode
 * with BENCH_BUFFERED, a record buffer lent (the payload comes with each
 * record checked), and with BENCH_BASELINE, the same program with the decoder's calls (and
 * the handling of their events) taken out: the bytes are still made, read
 * and summed. bench/targets subtracts its cycles from the other's, which
 * leaves the decoder's own, its calls included.
 *
 * It ends with the result: "ok" when the decoder saw the whole image,
 * with the stack it used, on standard output (cc65's sim6502), the first
 * UART (the AVR under simavr), or at 0x9000 (the Z80 under ucsim: 0x5A,
 * then 0 for ok, the baseline's sum, the stack). On the AVR it also times itself with
 * Timer1, since simavr tells no cycle count. */
#include "recpack.h"

#define RECORDS_OF_255 257u

static unsigned char record[RECPACK_DATA_RECORD_MAX];
static const unsigned char header[RECPACK_HEADER_SIZE] = {0x3A, 0x00, 0x00, 0x00};
/* The image's last byte in a record of its own, then the end record. */
static const unsigned char tail[] = {0x3A, 0x01, 0x00, 0xFF, 0x3A, 0x00, 0x00};

static recpack_decoder decoder;
#if defined(BENCH_BUFFERED) && !defined(BENCH_BASELINE)
static unsigned char record_buffer[RECPACK_PAYLOAD_LIMIT];
#define BUFFER record_buffer
#else
#define BUFFER 0
#endif
#ifndef BENCH_BASELINE
static recpack_event event;
static unsigned int payload;     /* bytes of it, modulo 65536 */
static unsigned int records;
static unsigned char faulted;
#endif
static unsigned char sink;       /* what the baseline does with a byte */

#ifdef BENCH_BLOCK
static unsigned char block[BENCH_BLOCK];
static unsigned int filled;

static void flush(void)
{
#ifdef BENCH_BASELINE
	sink += block[0];
#else
	const unsigned char *p = block;
	unsigned int left = filled;

	while (left != 0) {
		switch (recpack_decode(&decoder, p, left, &event)) {
		case RECPACK_PAYLOAD:
			payload += event.length;
			break;
		case RECPACK_CHECKED:
			++records;
#ifdef BENCH_BUFFERED
			if (event.payload != 0)
				payload += event.length;
#endif
			break;
		case RECPACK_FAULT:
			faulted = 1;
			return;
		default:
			break;
		}
		p += event.used;
		left -= event.used;
	}
#endif
	filled = 0;
}

static void feed(const unsigned char *p, unsigned int n)
{
	do {
		block[filled] = *p++;
		if (++filled == BENCH_BLOCK)
			flush();
	} while (--n != 0);
}
#else
/* The loop's own place in the stream, kept alike in both builds: in
 * memory, read and written each byte. As locals, SDCC kept them in
 * registers in the baseline, whose loop makes no call, and at offsets from
 * IX with the decoder's calls, which charged the decoder some 240 T-states
 * a byte of the harness's own; volatile, so that no compiler keeps them in
 * registers in one build and not in the other. */
static const unsigned char *volatile next;
static volatile unsigned int left;

static void feed(const unsigned char *p, unsigned int n)
{
	next = p;
	left = n;
	do {
#ifdef BENCH_BASELINE
		sink += *next++;
#else
		switch (recpack_decode_byte(&decoder, *next++, &event)) {
		case RECPACK_PAYLOAD:
			payload += event.length;
			break;
		case RECPACK_CHECKED:
			++records;
#ifdef BENCH_BUFFERED
			if (event.payload != 0)
				payload += event.length;
#endif
			break;
		case RECPACK_FAULT:
			faulted = 1;
			return;
		default:
			break;
		}
#endif
	} while (--left != 0);
}
#endif

/* 0 when the decoder saw the whole image. */
static unsigned char run(void)
{
	unsigned int i;
	unsigned char sum = 0xFF;

#ifndef BENCH_BASELINE
	payload = 0;
	records = 0;
	faulted = 0;
#endif
	record[0] = RECPACK_RECORD_MARK;
	record[1] = RECPACK_PAYLOAD_LIMIT;
	for (i = 0; i != RECPACK_PAYLOAD_LIMIT; ++i)
		sum += record[2 + i] = (unsigned char)(i * 7u + 3u);
	record[2 + RECPACK_PAYLOAD_LIMIT] = RECPACK_CHECKSUM(sum);

	recpack_begin(&decoder, BUFFER);
	feed(header, sizeof header);
	for (i = 0; i != RECORDS_OF_255; ++i)
		feed(record, sizeof record);
	feed(tail, sizeof tail);
#ifdef BENCH_BLOCK
	flush();
#endif
#ifdef BENCH_BASELINE
	return 0;
#else
	if (faulted || recpack_finish(&decoder, &event) != RECPACK_COMPLETE ||
	    event.count != RECPACK_IMAGE_CAPACITY || records != RECORDS_OF_255 + 1)
		return 1;
	/* Counted as it arrived, or checked; 65536 is 0 in 16 bits. */
	return payload != 0;
#endif
}

/* The stack a run takes: how far down from the stack pointer it wrote
 * into a pattern laid below it (the top MARGIN bytes left for paint's own
 * frame). */
#define PATTERN 0xA5
#define MARGIN 8u

static void paint(unsigned char *low, unsigned int depth)
{
	unsigned int i;

	for (i = 0; i != depth - MARGIN; ++i)
		low[i] = PATTERN;
}

static unsigned int used_stack(const unsigned char *low, unsigned int depth)
{
	unsigned int i = 0;

	while (i != depth - MARGIN && low[i] == PATTERN)
		++i;
	return depth - i;
}

#if defined(__CC65__)
#include <stdio.h>

/* cc65's two stacks: the C stack through sp in the zero page, and the
 * 6502's own in page 1. */
static unsigned char *c_sp;
static unsigned char s_register;

int main(void)
{
	unsigned char *c_low;
	unsigned char *low;
	unsigned char result;

	__asm__("lda sp");
	__asm__("sta %v", c_sp);
	__asm__("lda sp+1");
	__asm__("sta %v+1", c_sp);
	__asm__("tsx");
	__asm__("stx %v", s_register);
	c_low = c_sp - 256;
	low = (unsigned char *)0x0100 + s_register + 1 - 96;
	paint(c_low, 256);
	paint(low, 96);
	result = run();
	printf("%s c-stack %u 6502-stack %u sink %u\n", result ? "failed" : "ok",
	    used_stack(c_low, 256), used_stack(low, 96), sink);
	return result;
}
#elif defined(__AVR__)
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

static volatile unsigned int overflows;

ISR(TIMER1_OVF_vect)
{
	++overflows;
}

#include "avr_put.h"

int main(void)
{
	unsigned char *low = (unsigned char *)SP - 256;
	unsigned char result;
	unsigned long cycles;
	unsigned int count, depth;

	UCSR0B = 1 << TXEN0;
	/* Once for the stack, with no interrupt to add to it, once timed. */
	paint(low, 256);
	result = run();
	depth = used_stack(low, 256);
	TIMSK1 = 1 << TOIE1;
	sei();
	TCCR1B = 1 << CS10;  /* the CPU's clock, undivided */
	result |= run();
	count = TCNT1;
	TCCR1B = 0;
	cli();
	if (TIFR1 & (1 << TOV1))
		++overflows;
	cycles = (unsigned long)overflows << 16 | count;
	put(result ? "failed" : "ok");
	put(" cycles ");
	put_number(cycles);
	put(" stack ");
	put_number(depth);
	put(" sink ");
	put_number(sink);
	put("\n");
	sleep_cpu();
	return 0;
}
#else
/* The Z80 under ucsim: the simulator counts the cycles. The stack a run
 * takes, in bytes, follows the result. */
volatile __at(0x9000) unsigned char bench_report[4];
static unsigned char *z80_sp;

void main(void)
{
	unsigned char *low;

	__asm__("ld (_z80_sp), sp");
	low = z80_sp - 256;
	paint(low, 256);
	bench_report[1] = run();
	bench_report[2] = sink;
	bench_report[3] = (unsigned char)used_stack(low, 256);
	bench_report[0] = 0x5A;
	__asm__("halt");
}
#endif
