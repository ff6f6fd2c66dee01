/* recpack.h: reading and writing record images, in C for small machines.
 *
 * A record image is a header record (mark, start address high and low
 * byte, checksum), data records (mark, length 1 to 255, payload,
 * checksum) and an end record (mark, 0, 0). The checksum of a record
 * brings the sum of its covered bytes (the address bytes, or the length
 * byte and the payload) to 0 modulo 256; the mark is never covered.
 *
 * No allocation, no C library, no callbacks: the caller owns every byte.
 * int may be 16 bits; offsets in a stream are unsigned long. */
#ifndef RECPACK_H
#define RECPACK_H

#ifdef __cplusplus
extern "C" {
#endif

/* The format. */
#define RECPACK_RECORD_MARK 0x3A
#define RECPACK_PAYLOAD_LIMIT 255           /* bytes in one data record */
#define RECPACK_IMAGE_CAPACITY 65536UL      /* bytes in one memory image */
#define RECPACK_HEADER_SIZE 4
#define RECPACK_END_SIZE 3
#define RECPACK_DATA_RECORD_MAX (RECPACK_PAYLOAD_LIMIT + 3)

/* The byte that brings a sum of covered bytes to 0 modulo 256: the low 8
 * bits of the negated sum. */
#define RECPACK_CHECKSUM(sum) ((unsigned char)(0u - ((sum) & 0xFFu)))

/* What one call to recpack_decode found. */
typedef enum recpack_event_kind {
	RECPACK_NEED_INPUT,  /* the whole block was taken: feed the next one */
	RECPACK_ADDRESS,     /* header record checked: address is the start address */
	RECPACK_PAYLOAD,     /* payload bytes as they arrive, not yet checked */
	RECPACK_CHECKED,     /* a data record's checksum held */
	RECPACK_COMPLETE,    /* end record read: the image is complete */
	RECPACK_FAULT        /* see fault; the decoder stays there */
} recpack_event_kind;

/* What is wrong with an image. */
typedef enum recpack_fault {
	RECPACK_NO_FAULT,
	RECPACK_EMPTY_INPUT,
	RECPACK_NOT_RECORD_IMAGE,
	RECPACK_BAD_HEADER_CHECKSUM,
	RECPACK_BAD_RECORD_MARK,
	RECPACK_BAD_CHECKSUM,
	RECPACK_CUT_SHORT,
	RECPACK_MISSING_END_RECORD,
	RECPACK_BAD_END_RECORD,
	RECPACK_DATA_AFTER_END,
	RECPACK_OVER_CAPACITY
} recpack_fault;

/* The decoder's state: the caller's, to allocate anywhere (statically on
 * firmware); its members are the decoder's own. 16 bytes where int and
 * pointers are 16 bits, the record buffer apart. All that lasts from one
 * call to the next is here, so any number of decoders can be used in
 * turn. Built with cc65, though, a call works in static scratch memory,
 * for code far smaller than with locals on its software stack: there a
 * call to recpack_begin or recpack_decode must not be interrupted by
 * another (from an interrupt handler, say). Elsewhere they are reentrant. */
typedef struct recpack_decoder {
	unsigned long offset;          /* of the record being read (or, past
	                                  its end, of the one just read) */
	unsigned long taken;           /* image bytes so far */
	unsigned char *buffer;         /* the lent record buffer, or 0 */
	unsigned short address;        /* of the record's first payload byte */
	unsigned char phase;           /* where in the stream it is */
	unsigned char length;          /* of the record's payload (the
	                                  header's: 1); after a fault, the fault */
	unsigned char left;            /* payload bytes still to come; after a
	                                  fault, the checksum read */
	unsigned char sum;             /* of the record's covered bytes so far;
	                                  after a fault, the checksum expected */
} recpack_decoder;

/* What recpack_decode fills in. Which members mean something depends on
 * the event; used always does. */
typedef struct recpack_event {
	const unsigned char *payload;  /* RECPACK_PAYLOAD; RECPACK_CHECKED when checked */
	unsigned long offset;          /* of the record in the stream (all but
	                                  RECPACK_NEED_INPUT); for a fault, of
	                                  the record where it was found */
	unsigned int used;             /* bytes of the block this call took; at
	                                  a fault, up to the byte where it was
	                                  found, that one included */
	unsigned int address;          /* RECPACK_ADDRESS: the start address;
	                                  RECPACK_PAYLOAD, RECPACK_CHECKED:
	                                  the address of the first byte */
	unsigned int length;           /* RECPACK_PAYLOAD, RECPACK_CHECKED:
	                                  payload bytes */
	recpack_fault fault;           /* RECPACK_FAULT */
	unsigned char expected;        /* RECPACK_BAD_CHECKSUM, RECPACK_BAD_HEADER_CHECKSUM: */
	unsigned char found;           /* the checksum the bytes call for, and the one read */
} recpack_event;

/* Starts (or starts again) decoding one image. With record_buffer 0 the
 * payload comes as it arrives: RECPACK_PAYLOAD events, pointing into the
 * caller's block, then RECPACK_CHECKED once the checksum held. With a
 * buffer of RECPACK_PAYLOAD_LIMIT bytes, the payload is checked first: no
 * RECPACK_PAYLOAD events, and each RECPACK_CHECKED hands over the whole
 * record's payload from the buffer. */
void recpack_begin(recpack_decoder *decoder, unsigned char *record_buffer);

/* Feeds size bytes from data, and returns at the first event, having
 * taken event->used bytes of them; the caller feeds the rest again. Size
 * 0 says that the input has ended: it gives RECPACK_COMPLETE after the end
 * record, and a fault for an image that stopped short. One byte past the
 * end record is RECPACK_DATA_AFTER_END. After a fault every call gives the
 * same fault and takes nothing. */
recpack_event_kind recpack_decode(recpack_decoder *decoder, const unsigned char *data,
    unsigned int size, recpack_event *event);

/* What is wrong, in a few words: "bad checksum". */
const char *recpack_fault_text(recpack_fault fault);

/* The encoder: each writes one record at out and returns how many bytes
 * it wrote. The header record takes the low 16 bits of start_address
 * (RECPACK_HEADER_SIZE bytes), a data record length + 3 bytes for a
 * length of 1 to RECPACK_PAYLOAD_LIMIT (any other length writes nothing
 * and gives 0), the end record RECPACK_END_SIZE bytes. */
unsigned int recpack_put_header(unsigned char *out, unsigned int start_address);
unsigned int recpack_put_data(unsigned char *out, const unsigned char *payload,
    unsigned int length);
unsigned int recpack_put_end(unsigned char *out);

/* The bytes of the record image of a memory image of count bytes (at most
 * RECPACK_IMAGE_CAPACITY): the header, a data record for each 255 bytes
 * begun, and the end record. */
#define RECPACK_IMAGE_SIZE(count) (RECPACK_HEADER_SIZE + (unsigned long)(count) + \
    3UL * (((unsigned long)(count) + RECPACK_PAYLOAD_LIMIT - 1) / RECPACK_PAYLOAD_LIMIT) + \
    RECPACK_END_SIZE)

/* The block encoder: a whole image, header to end record, written into
 * blocks of the caller's of any size, the same bytes as the put_* calls
 * give: the memory image cut into records of RECPACK_PAYLOAD_LIMIT bytes
 * from its first byte on, the last holding the rest. Its state is the
 * caller's, as the decoder's is; its members are the encoder's own. The
 * memory image is read where it lies, and must stay there until the
 * image is written. */
typedef struct recpack_encoder {
	const unsigned char *next;     /* the memory image's next byte */
	unsigned long left;            /* its bytes not yet in a record */
	unsigned char high;            /* the start address, high byte */
	unsigned char low;             /* the record's own covered byte (the
	                                  header's: the address low byte) */
	unsigned char record;          /* header, data or end record */
	unsigned char step;            /* the record's next byte */
	unsigned char count;           /* payload bytes of the record to come */
	unsigned char sum;             /* of its covered bytes so far */
} recpack_encoder;

/* Starts an image of count bytes at image (the first
 * RECPACK_IMAGE_CAPACITY, if there are more), with the low 16 bits of
 * start_address. */
void recpack_encode_begin(recpack_encoder *encoder, unsigned int start_address,
    const unsigned char *image, unsigned long count);

/* Writes the image's next bytes into out, filling its size bytes unless
 * the image ends first, records cut wherever the block ends; returns the
 * count written, 0 once the whole image is out (or for a size of 0). In
 * all, the calls write RECPACK_IMAGE_SIZE(count) bytes. Nothing in the
 * encoder points into it: a copy goes on from the same byte. */
unsigned int recpack_encode(recpack_encoder *encoder, unsigned char *out, unsigned int size);

#ifdef __cplusplus
}
#endif

#endif
