/* recpack_encode.c: the record image encoder, apart from the decoder so
 * that a loader that only reads images links none of it.
 *
 * Every record is laid out here and nowhere else, by write_record: its
 * mark, the bytes its checksum covers, then the checksum. The covered
 * bytes are the record's own (the header's two address bytes, a data
 * record's length, the end record's 0), then its payload; the end
 * record's checksum of its one 0 is its second 0. The put_* calls write
 * one whole record with it, recpack_encode as much of an image as a
 * block holds. */
#include "recpack.h"

/* Which record the encoder is writing. */
enum {
	HEADER,
	DATA,
	END
};

/* The record's next byte. A record other than the header has one byte of
 * its own, so it starts at LOW. */
enum {
	MARK,
	HIGH,      /* the header's address, high byte */
	LOW,       /* the header's low byte; a data record's length; the end's 0 */
	PAYLOAD,
	CHECKSUM,
	WRITTEN    /* the whole record is out */
};

/* A data record of length bytes from payload, or with length 0 the end
 * record. */
static void start_record(recpack_encoder *encoder_arg, unsigned char length,
    const unsigned char *payload)
{
	register recpack_encoder *encoder = encoder_arg;

	encoder->record = length == 0 ? END : DATA;
	encoder->step = MARK;
	encoder->low = length;
	encoder->count = length;
	encoder->sum = 0;
	encoder->next = payload;
}

/* Writes the current record from its next byte on, at most room bytes of
 * it; gives the count written. The payload, the bulk of an image, goes in
 * one loop. */
static unsigned int write_record(recpack_encoder *encoder_arg, unsigned char *out,
    unsigned int room)
{
	/* In registers (cc65's zero page), each member is a short reach. */
	register recpack_encoder *encoder = encoder_arg;
	register unsigned char *p = out;
	register const unsigned char *from;
	unsigned char step = encoder->step;
	unsigned char sum = encoder->sum;
	unsigned char n, i;

	while (room != 0 && step < WRITTEN) {
		switch (step) {
		case MARK:
			*p++ = RECPACK_RECORD_MARK;
			sum = 0;
			step = encoder->record == HEADER ? HIGH : LOW;
			--room;
			break;
		case HIGH:
			sum = *p++ = encoder->high;
			step = LOW;
			--room;
			break;
		case LOW:
			/* The header and the end record have no payload: no
			 * pointer is moved on by 0, which may be a null one. */
			sum += *p++ = encoder->low;
			step = encoder->count != 0 ? PAYLOAD : CHECKSUM;
			--room;
			break;
		case PAYLOAD:
			n = encoder->count;
			if (room < n)
				n = (unsigned char)room;
			room -= n;
			from = encoder->next;
			for (i = 0; i != n; ++i)
				sum += p[i] = from[i];
			p += n;
			encoder->next = from + n;
			if ((encoder->count -= n) == 0)
				step = CHECKSUM;
			break;
		default:
			*p++ = RECPACK_CHECKSUM(sum);
			step = WRITTEN;
			--room;
			break;
		}
	}
	encoder->step = step;
	encoder->sum = sum;
	return (unsigned int)(p - out);
}

unsigned int recpack_put_header(unsigned char *out, unsigned int start_address)
{
	recpack_encoder encoder;

	recpack_encode_begin(&encoder, start_address, 0, 0);
	return write_record(&encoder, out, RECPACK_HEADER_SIZE);
}

unsigned int recpack_put_data(unsigned char *out, const unsigned char *payload,
    unsigned int length)
{
	recpack_encoder encoder;

	if (length == 0 || length > RECPACK_PAYLOAD_LIMIT)
		return 0;
	start_record(&encoder, (unsigned char)length, payload);
	return write_record(&encoder, out, length + 3);
}

unsigned int recpack_put_end(unsigned char *out)
{
	recpack_encoder encoder;

	start_record(&encoder, 0, 0);
	return write_record(&encoder, out, RECPACK_END_SIZE);
}

void recpack_encode_begin(recpack_encoder *encoder_arg, unsigned int start_address,
    const unsigned char *image, unsigned long count)
{
	register recpack_encoder *encoder = encoder_arg;

	encoder->next = image;
	encoder->left = count < RECPACK_IMAGE_CAPACITY ? count : RECPACK_IMAGE_CAPACITY;
	encoder->high = (unsigned char)(start_address >> 8);
	encoder->low = (unsigned char)start_address;
	encoder->record = HEADER;
	encoder->step = MARK;
	encoder->count = 0;
	encoder->sum = 0;
}

/* After a record, the next: a data record of up to RECPACK_PAYLOAD_LIMIT
 * bytes while the image lasts, then the end record. 0 past the end. */
static unsigned char next_record(recpack_encoder *encoder_arg)
{
	register recpack_encoder *encoder = encoder_arg;
	unsigned char length = RECPACK_PAYLOAD_LIMIT;

	if (encoder->record == END)
		return 0;
	if (encoder->left < RECPACK_PAYLOAD_LIMIT)
		length = (unsigned char)encoder->left;
	encoder->left -= length;
	start_record(encoder, length, encoder->next);
	return 1;
}

unsigned int recpack_encode(recpack_encoder *encoder, unsigned char *out, unsigned int size)
{
	unsigned int written = 0;

	while (written != size) {
		if (encoder->step >= WRITTEN && !next_record(encoder))
			break;
		written += write_record(encoder, out + written, size - written);
	}
	return written;
}
