/* selfcheck: librecpack on a machine with no input to feed it, a Z80 or
 * an AVR under its simulator. An image made with the one-record encoder
 * is made again by the block encoder in blocks of many sizes, then
 * decoded at many splits, in both payload modes, then damaged and cut
 * short. selfcheck() gives 0, or the number of the first check that
 * failed. */
#include "recpack.h"
#include "selfcheck.h"

#define START 0xC000u
#define PAYLOAD_BYTES 600u
#define IMAGE_BYTES (RECPACK_HEADER_SIZE + PAYLOAD_BYTES + 3 * 3 + RECPACK_END_SIZE)

static unsigned char memory[PAYLOAD_BYTES];
static unsigned char image[IMAGE_BYTES];
static unsigned char record_buffer[RECPACK_PAYLOAD_LIMIT];
static recpack_encoder encoder;
static recpack_decoder decoder;
static recpack_event event;

/* The memory image: a byte for each offset that no split can fake. */
static unsigned char pattern(unsigned int offset)
{
	return (unsigned char)(offset * 7u + (offset >> 8) + 3u);
}

static unsigned int make_image(void)
{
	unsigned int at = recpack_put_header(image, START);
	unsigned int pos, length;

	for (pos = 0; pos != PAYLOAD_BYTES; ++pos)
		memory[pos] = pattern(pos);
	for (pos = 0; pos < PAYLOAD_BYTES; pos += length) {
		length = PAYLOAD_BYTES - pos;
		if (length > RECPACK_PAYLOAD_LIMIT)
			length = RECPACK_PAYLOAD_LIMIT;
		at += recpack_put_data(image + at, memory + pos, length);
	}
	return at + recpack_put_end(image + at);
}

/* The block encoder, in blocks of size bytes: 1 when it writes just the
 * image the put_* calls wrote, all of it and no more. The blocks go in
 * the record buffer, which is free until the decoding: an AVR has 2 KiB
 * of RAM in all. */
static unsigned char encodes_the_image(unsigned int size)
{
	unsigned char *block = record_buffer;
	unsigned int at = 0, written, i;

	recpack_encode_begin(&encoder, START, memory, PAYLOAD_BYTES);
	while ((written = recpack_encode(&encoder, block, size)) != 0) {
		if (written > IMAGE_BYTES - at || (written != size && written != IMAGE_BYTES - at))
			return 0;
		for (i = 0; i != written; ++i)
			if (block[i] != image[at + i])
				return 0;
		at += written;
	}
	return at == IMAGE_BYTES;
}

/* What a decoding ended with, and what it saw on the way. */
static recpack_event_kind last;
static unsigned int loaded;
static unsigned int records;
static unsigned char wrong;     /* a payload byte not where it belongs */
static unsigned int window_last; /* of a window from START; 0: none */

static void take_payload(const unsigned char *payload, unsigned int address,
    unsigned int length)
{
	unsigned int i;

	for (i = 0; i != length; ++i)
		if (payload[i] != pattern(address - START + i))
			wrong = 1;
	loaded += length;
}

/* Feeds size bytes in blocks of split (0: a byte a call through the byte
 * entry), then says the input has ended. */
static void decode(unsigned int size, unsigned int split, unsigned char checked)
{
	const unsigned char *p = image;
	unsigned int pos = 0, block;

	loaded = 0;
	records = 0;
	wrong = 0;
	recpack_begin(&decoder, checked ? record_buffer : 0);
	if (window_last != 0)
		recpack_window(&decoder, START, window_last);
	while (pos != size) {
		block = size - pos;
		if (split == 0 || block > split)
			block = split == 0 ? 1 : split;
		p = image + pos;
		do {
			if (split == 0)
				last = recpack_decode_byte(&decoder, *p, &event);
			else
				last = recpack_decode(&decoder, p, block, &event);
			p += event.used;
			pos += event.used;
			block -= event.used;
			if (last == RECPACK_PAYLOAD)
				take_payload(event.payload, event.address, event.length);
			if (last == RECPACK_CHECKED) {
				++records;
				if (event.payload != 0)
					take_payload(event.payload, event.address, event.length);
			}
			if (last == RECPACK_FAULT)
				return;
		} while (block != 0);
	}
	last = recpack_finish(&decoder, &event);
}

static unsigned char same_text(const char *a, const char *b)
{
	for (; *a == *b; ++a, ++b)
		if (*a == 0)
			return 1;
	return 0;
}

#ifdef __AVR__
#include <avr/pgmspace.h>

/* A text in flash, as recpack_fault_text_P gives it. */
static unsigned char same_text_P(const char *flash, const char *b)
{
	for (; (char)pgm_read_byte(flash) == *b; ++flash, ++b)
		if (*b == 0)
			return 1;
	return 0;
}
#endif

/* Values that are no fault: the first past the last, and far past. */
static const unsigned char unknown_faults[] = {RECPACK_TEXT_HEX + 1, RECPACK_TEXT_HEX + 2, 99, 255};

static const unsigned int splits[] = {0, 1, 2, 3, 7, 64, 254, 255, 256, 259, 512, IMAGE_BYTES};
static const unsigned char blocks[] = {1, 2, 3, 4, 5, 7, 64, sizeof record_buffer};

unsigned char selfcheck(void)
{
	unsigned int size = make_image();
	unsigned char i, mode;

	if (size != IMAGE_BYTES)
		return 1;
	for (i = 0; i != sizeof blocks; ++i)
		if (!encodes_the_image(blocks[i]))
			return 7;
	for (mode = 0; mode != 2; ++mode)
		for (i = 0; i != sizeof splits / sizeof splits[0]; ++i) {
			decode(size, splits[i], mode);
			if (last != RECPACK_COMPLETE || event.address != START ||
			    event.count != PAYLOAD_BYTES)
				return 2;
			if (loaded != PAYLOAD_BYTES || records != 3 || wrong)
				return 3;
		}

	/* A payload byte of the second record, changed. */
	image[RECPACK_HEADER_SIZE + RECPACK_DATA_RECORD_MAX + 10] ^= 0x20;
	for (mode = 0; mode != 2; ++mode) {
		decode(size, 5, mode);
		if (last != RECPACK_FAULT || event.fault != RECPACK_BAD_CHECKSUM ||
		    event.offset != RECPACK_HEADER_SIZE + RECPACK_DATA_RECORD_MAX ||
		    event.expected == event.found)
			return 4;
		/* Checked first, the damaged record never came. */
		if (loaded != (mode ? RECPACK_PAYLOAD_LIMIT : 2u * RECPACK_PAYLOAD_LIMIT))
			return 5;
	}
	image[RECPACK_HEADER_SIZE + RECPACK_DATA_RECORD_MAX + 10] ^= 0x20;

	/* Cut short inside the end record. */
	decode(size - 1, 100, 0);
	if (last != RECPACK_FAULT || event.fault != RECPACK_CUT_SHORT ||
	    event.offset != size - RECPACK_END_SIZE)
		return 6;

	/* A window that the second record runs out of, at its 47th byte. */
	window_last = START + 300;
	for (mode = 0; mode != 2; ++mode) {
		decode(size, 0, mode);
		if (last != RECPACK_FAULT || event.fault != RECPACK_OUTSIDE_WINDOW ||
		    event.offset != RECPACK_HEADER_SIZE + RECPACK_DATA_RECORD_MAX ||
		    event.address != START + 301 || loaded != RECPACK_PAYLOAD_LIMIT)
			return 7;
	}
	window_last = 0;

	/* The table's last text, and the first value past it: "unknown
	 * fault", not whatever lies beyond the table. */
	for (i = 0; i != sizeof unknown_faults; ++i)
		if (!same_text(recpack_fault_text((recpack_fault)unknown_faults[i]), "unknown fault"))
			return 8;
	if (!same_text(recpack_fault_text(RECPACK_OUTSIDE_WINDOW),
	    "record outside the memory window") ||
	    !same_text(recpack_fault_text(RECPACK_TEXT_HEX),
	    "not a record image (it looks like text hex)"))
		return 8;
#ifdef __AVR__
	for (i = 0; i != sizeof unknown_faults; ++i)
		if (!same_text_P(recpack_fault_text_P((recpack_fault)unknown_faults[i]), "unknown fault"))
			return 9;
	if (!same_text_P(recpack_fault_text_P(RECPACK_BAD_CHECKSUM), "bad checksum"))
		return 9;
#endif
	return 0;
}
