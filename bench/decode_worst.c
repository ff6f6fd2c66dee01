/* decode_worst.c: what one byte of the stream costs, a byte a call, for
 * bench/targets: the worst of them beside the average decode_bench.c
 * gives. The image is a header at 1000, two records of 255 bytes, one of
 * 2 and the end record: every phase, the first record and those after
 * it, the last payload byte of a record and its checksum.
 *
 * Built with BENCH_FUNCTION for the byte entry's function in place of its
 * macro, BENCH_BUFFERED for a record buffer lent, BENCH_WINDOW for a
 * window round the image (so that each length byte is checked against
 * it), BENCH_FAULT for the first record's checksum wrong (the fault's
 * byte, then calls on a decoder at a fault). The loop is a loader's: the call and a switch on its event.
 *
 * On the 6502 (sim65) and the Z80 (ucsim), which tell only a whole run's
 * cycles, the program stops after the first STOP bytes (argv[1]; on the
 * Z80 the byte at 0x9010, which the simulator sets): bench/targets takes
 * the cycles of a run to STOP less those of a run to STOP - 1, the cost of
 * byte STOP - 1 with the loop's pass. On the AVR it times each pass with
 * Timer1 itself, and says the worst and where. */
#include "recpack.h"

#define START 0x1000u
#define IMAGE_BYTES (RECPACK_HEADER_SIZE + 2u * RECPACK_DATA_RECORD_MAX + 5u + RECPACK_END_SIZE)

static unsigned char image[IMAGE_BYTES];
static recpack_decoder decoder;
static recpack_event event;
#ifdef BENCH_BUFFERED
static unsigned char record_buffer[RECPACK_PAYLOAD_LIMIT];
#define BUFFER record_buffer
#else
#define BUFFER 0
#endif
static unsigned int payload, records;
/* The records a whole run checks: none, damaged at the first. */
#ifdef BENCH_FAULT
#define RECORDS 0
#else
#define RECORDS 3
#endif
static unsigned char ended;

static void make_image(void)
{
	static unsigned char memory[2u * RECPACK_PAYLOAD_LIMIT + 2u];
	unsigned int i, at;

	for (i = 0; i != sizeof memory; ++i)
		memory[i] = (unsigned char)(i * 7u + 3u);
	at = recpack_put_header(image, START);
	at += recpack_put_data(image + at, memory, RECPACK_PAYLOAD_LIMIT);
	at += recpack_put_data(image + at, memory + RECPACK_PAYLOAD_LIMIT, RECPACK_PAYLOAD_LIMIT);
	at += recpack_put_data(image + at, memory + 2u * RECPACK_PAYLOAD_LIMIT, 2);
	recpack_put_end(image + at);
#ifdef BENCH_FAULT
	/* The first record's checksum wrong: the bytes after it are calls
	 * on a decoder at a fault. */
	image[RECPACK_HEADER_SIZE + RECPACK_DATA_RECORD_MAX - 1] ^= 1;
#endif
}

static void begin(void)
{
	recpack_begin(&decoder, BUFFER);
#ifdef BENCH_WINDOW
	recpack_window(&decoder, 0x0800, 0xC7FF);
#endif
}

/* One pass of the loop: byte at of the image. */
#ifdef BENCH_FUNCTION
#define DECODE_BYTE(byte) (recpack_decode_byte)(&decoder, byte, &event)
#else
#define DECODE_BYTE(byte) recpack_decode_byte(&decoder, byte, &event)
#endif
#define PASS(at) do { \
	switch (DECODE_BYTE(image[at])) { \
	case RECPACK_PAYLOAD: \
		payload += event.length; \
		break; \
	case RECPACK_CHECKED: \
		++records; \
		break; \
	case RECPACK_COMPLETE: \
	case RECPACK_FAULT: \
		ended = 1; \
		break; \
	default: \
		break; \
	} \
} while (0)

#if defined(__AVR__)
#include <avr/io.h>
#include <avr/sleep.h>

#include "avr_put.h"

int main(void)
{
	unsigned int at, cycles, empty, worst = 0, worst_at = 0;

	UCSR0B = 1 << TXEN0;
	make_image();
	begin();
	TCCR1B = 1 << CS10;  /* the CPU's clock, undivided */
	/* The timer's own reading, taken off each pass. */
	TCNT1 = 0;
	empty = TCNT1;
	for (at = 0; at != IMAGE_BYTES; ++at) {
		TCNT1 = 0;
		PASS(at);
		cycles = TCNT1 - empty;
		if (cycles > worst) {
			worst = cycles;
			worst_at = at;
		}
	}
	put(ended && records == RECORDS ? "ok" : "failed");
	put(" worst ");
	put_number(worst);
	put(" at ");
	put_number(worst_at);
	put("\n");
	sleep_cpu();
	return 0;
}
#else
static unsigned int stop;

static void run(void)
{
	static unsigned int at;

	make_image();
	begin();
	for (at = 0; at != stop; ++at)
		PASS(at);
}

#if defined(__CC65__)
#include <stdlib.h>

int main(int argc, char **argv)
{
	stop = argc > 1 ? (unsigned int)atoi(argv[1]) : IMAGE_BYTES;
	if (stop > IMAGE_BYTES)
		stop = IMAGE_BYTES;
	run();
	/* Whole, the image must have decoded (or, damaged, ended at its
	 * fault): else status 1. */
	return stop == IMAGE_BYTES && !(ended && records == RECORDS);
}
#else
/* The Z80 under ucsim: the stop count at 0x9010, low byte first, set by
 * the simulator before the run; 0x5A at 0x9000 once done, then 0 when a
 * whole image decoded (or the run stopped short of its end). */
volatile __at(0x9000) unsigned char bench_report[2];
volatile __at(0x9010) unsigned char bench_stop[2];

void main(void)
{
	stop = bench_stop[0] | (unsigned int)bench_stop[1] << 8;
	if (stop > IMAGE_BYTES)
		stop = IMAGE_BYTES;
	run();
	bench_report[1] = stop == IMAGE_BYTES && !(ended && records == RECORDS);
	bench_report[0] = 0x5A;
	__asm__("halt");
}
#endif
#endif
