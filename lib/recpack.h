/* recpack.h: reading and writing record images, in C for small machines.
 *
 * A record image is a header record (mark, start address high and low
 * byte, checksum), data records (mark, length 1 to 255, payload,
 * checksum) and an end record (mark, 0, 0). The checksum of a record
 * brings the sum of its covered bytes (the address bytes, or the length
 * byte and the payload) to 0 modulo 256; the mark is never covered.
 *
 * No allocation, no C library, no callbacks: the caller owns every byte.
 * int may be 16 bits; offsets in a stream are unsigned long.
 *
 * The library is five sources, so that a linker that takes whole objects
 * (ld65, sdld) takes only what a program calls: recpack_decode.c (the
 * decoder), recpack_restart.c (recpack_restart, which serves
 * recpack_decode.c and 6502/recpack_decode.s alike), recpack_fault.c
 * (recpack_fault_text), recpack_encode.c (the encoder) and
 * recpack_address.c (recpack_read_address). */
#ifndef RECPACK_H
#define RECPACK_H

#ifdef __cplusplus
extern "C" {
#endif

#define RECPACK_VERSION_MAJOR 2
#define RECPACK_VERSION_MINOR 1
#define RECPACK_VERSION_PATCH 0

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

/* The decoder, byte by byte. Each phase names the byte it waits for; the
 * byte moves it on, and a call returns at the event named, or at a fault:
 *
 *   HEADER_MARK    3A                        -> HEADER_HIGH
 *                  other: NOT_RECORD_IMAGE
 *   HEADER_HIGH    any                       -> HEADER_LOW
 *   HEADER_LOW     any                       -> HEADER_SUM
 *   HEADER_SUM     the checksum: ADDRESS     -> RECORD_MARK
 *                  other: BAD_HEADER_CHECKSUM, or TEXT_HEX when the three
 *                  bytes after the mark are ASCII hex digits
 *   RECORD_MARK    3A                        -> RECORD_LENGTH
 *                  other: BAD_RECORD_MARK
 *   RECORD_LENGTH  0                         -> END_LAST
 *                  1 to 255                  -> PAYLOAD, or KEPT with a
 *                                               record buffer
 *                  past 65536 image bytes: OVER_CAPACITY; else a payload
 *                  byte outside the window: OUTSIDE_WINDOW
 *   PAYLOAD        any: PAYLOAD              -> PAYLOAD, or after the
 *                                               record's last: CHECKSUM
 *   KEPT           any, into the buffer      -> KEPT, or after the
 *                                               record's last: CHECKSUM
 *   CHECKSUM       the checksum: CHECKED     -> RECORD_MARK
 *                  other: BAD_CHECKSUM
 *   END_LAST       0: COMPLETE               -> COMPLETE
 *                  other: BAD_END_RECORD
 *   COMPLETE       any: DATA_AFTER_END, at the offset of that byte
 *   FAULTED        every call gives the fault again, and takes nothing
 *
 * recpack_finish says where the input stopped: in HEADER_MARK it is
 * EMPTY_INPUT, in RECORD_MARK MISSING_END_RECORD, in COMPLETE the event
 * COMPLETE again, anywhere else CUT_SHORT. A PAYLOAD or KEPT phase takes
 * as many bytes of a block as the record has left, in one step. */
typedef enum recpack_phase {
	RECPACK_PHASE_HEADER_MARK,
	RECPACK_PHASE_HEADER_HIGH,
	RECPACK_PHASE_HEADER_LOW,
	RECPACK_PHASE_HEADER_SUM,
	RECPACK_PHASE_RECORD_MARK,
	RECPACK_PHASE_RECORD_LENGTH,
	RECPACK_PHASE_PAYLOAD,
	RECPACK_PHASE_KEPT,
	RECPACK_PHASE_CHECKSUM,
	RECPACK_PHASE_END_LAST,
	RECPACK_PHASE_COMPLETE,
	RECPACK_PHASE_FAULTED      /* and every value past it */
} recpack_phase;

/* What a call found. */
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
	RECPACK_OVER_CAPACITY,
	RECPACK_OUTSIDE_WINDOW,
	RECPACK_TEXT_HEX
} recpack_fault;

/* The decoder's state: the caller's, to allocate anywhere (statically on
 * firmware); its members are the decoder's own. 20 bytes where int and
 * pointers are 16 bits, the record buffer apart. All that lasts from one
 * call to the next is here, so any number of decoders can be used in turn,
 * and a copy is a decoder of its own that goes on from where the original
 * was. All zero bytes are a decoder just begun: recpack_begin(decoder, 0).
 * Built with cc65 or SDCC, though, a call works in static scratch memory,
 * for code far smaller and faster than with locals on the stack: there a
 * call must not be interrupted by another (from an interrupt handler,
 * say). Elsewhere the calls are reentrant. */
typedef struct recpack_decoder {
	unsigned long offset;          /* of the record being read; past a
	                                  record, of the next; past the end
	                                  record, of the end record, and at
	                                  DATA_AFTER_END of the byte after
	                                  it */
	unsigned char *buffer;         /* the lent record buffer, or 0 */
	unsigned short address;        /* of the next payload byte (in the
	                                  header, the start address); after
	                                  OUTSIDE_WINDOW, the first address
	                                  outside */
	unsigned short window_first;   /* the first address the loader may write */
	unsigned short window_size;    /* how many from there on (0: 65536) */
	unsigned short taken;          /* image bytes so far, this record's
	                                  whole length included, modulo
	                                  65536 */
	unsigned char phase;           /* a recpack_phase: where in the
	                                  stream it is */
	unsigned char full;            /* taken has come to 65536: only the
	                                  end record may follow */
	union {
		struct {
			unsigned char length;  /* of the payload (the header's: 1) */
			unsigned char left;    /* payload bytes still to come */
			unsigned char sum;     /* of the covered bytes so far */
		} record;                      /* while a record is read */
		struct {
			unsigned char code;    /* a recpack_fault */
			unsigned char expected;
			unsigned char found;   /* as in recpack_event */
		} fault;                       /* once there is a fault */
	} now;
	unsigned char byte;            /* the byte entry's payload byte */
} recpack_decoder;

/* What a call fills in. Which members mean something depends on the event;
 * used always does, the others are left undefined. */
typedef struct recpack_event {
	const unsigned char *payload;  /* RECPACK_PAYLOAD; RECPACK_CHECKED when
	                                  buffered (0 when not) */
	unsigned long offset;          /* of the record concerned (all but
	                                  RECPACK_NEED_INPUT); for a fault, of
	                                  the record where it was found, and
	                                  for RECPACK_DATA_AFTER_END of the
	                                  first byte after the end record */
	unsigned long count;           /* RECPACK_COMPLETE: image bytes in all,
	                                  0 to 65536 */
	unsigned int used;             /* bytes of the block this call took; at
	                                  a fault, up to the byte where it was
	                                  found, that one included */
	unsigned int address;          /* RECPACK_ADDRESS, RECPACK_COMPLETE: the
	                                  start address; RECPACK_PAYLOAD,
	                                  RECPACK_CHECKED: the address of the
	                                  first byte; RECPACK_OUTSIDE_WINDOW:
	                                  the first address outside the window */
	unsigned int length;           /* RECPACK_PAYLOAD, RECPACK_CHECKED:
	                                  payload bytes */
	recpack_fault fault;           /* RECPACK_FAULT */
	unsigned char expected;        /* RECPACK_BAD_CHECKSUM,
	                                  RECPACK_BAD_HEADER_CHECKSUM,
	                                  RECPACK_TEXT_HEX: the checksum the
	                                  bytes call for */
	unsigned char found;           /* the same faults: the checksum read;
	                                  RECPACK_NOT_RECORD_IMAGE,
	                                  RECPACK_BAD_RECORD_MARK,
	                                  RECPACK_BAD_END_RECORD: the byte read */
} recpack_event;

/* Starts (or starts again) decoding one image, with every address in the
 * window. With record_buffer 0 the payload comes as it arrives:
 * RECPACK_PAYLOAD events, then RECPACK_CHECKED once the checksum held.
 * With a buffer of RECPACK_PAYLOAD_LIMIT bytes, the payload is checked
 * first: no RECPACK_PAYLOAD events, and each RECPACK_CHECKED hands over
 * the whole record's payload from the buffer. */
void recpack_begin(recpack_decoder *decoder, unsigned char *record_buffer);

/* Starts a new image as recpack_begin does, keeping the record buffer and
 * the window the decoder has: the way to get back in step after a fault
 * (or to load the next image) without losing the loader's protection of
 * its own memory. */
void recpack_restart(recpack_decoder *decoder);

/* After recpack_begin: the addresses the loader may write, first to last
 * inclusive (the low 16 bits of each); with last below first the window
 * goes on past FFFF to 0. A data record that would put any byte outside is
 * RECPACK_OUTSIDE_WINDOW at its length byte, before any byte of it is
 * handed over. */
void recpack_window(recpack_decoder *decoder, unsigned int first, unsigned int last);

/* Feeds size bytes from data, and returns at the first event, having
 * taken event->used bytes of them; the caller feeds the rest again. Size 0
 * means that nothing has arrived: RECPACK_NEED_INPUT, and nothing changes
 * (after a fault, RECPACK_FAULT, as for any size). Unbuffered, a
 * RECPACK_PAYLOAD event points into data. After a fault every call gives
 * the same fault and takes nothing, until recpack_restart or
 * recpack_begin. */
recpack_event_kind recpack_decode(recpack_decoder *decoder, const unsigned char *data,
    unsigned int size, recpack_event *event);

/* The same as recpack_decode(decoder, &byte, 1, event), made cheap for a
 * byte at a time; unbuffered, a RECPACK_PAYLOAD event points at a copy of
 * the byte in the decoder, good until the next call on it. Like getc, it
 * is a macro as well as a function: the macro takes a payload byte in the
 * caller's own code (into the record buffer, when one is lent), filling in
 * the same members as the function, and calls the function for every
 * other byte. It evaluates its byte once, as a function would, but
 * decoder and event more than once: give it no argument with a side effect
 * there. (recpack_decode_byte)(...) is the function itself. */
recpack_event_kind recpack_decode_byte(recpack_decoder *decoder, unsigned char byte,
    recpack_event *event);
#ifndef __SDCC
#define recpack_decode_byte(decoder, in, event) \
	((recpack_event_kind)((decoder)->byte = (unsigned char)(in), \
	    (decoder)->phase == RECPACK_PHASE_PAYLOAD \
	    ? RECPACK_PAYLOAD_BYTE_(decoder, event) \
	    : (decoder)->phase == RECPACK_PHASE_KEPT && (decoder)->now.record.left != 0 && \
	    (decoder)->buffer != 0 \
	    ? RECPACK_KEPT_BYTE_(decoder, event) \
	    : (recpack_decode_byte)(decoder, (decoder)->byte, event)))
#else
/* SDCC keeps a caller's byte loop in registers only with the shorter
 * macro: there a byte kept in a lent buffer goes through the function. */
#define recpack_decode_byte(decoder, in, event) \
	((recpack_event_kind)((decoder)->byte = (unsigned char)(in), \
	    (decoder)->phase == RECPACK_PHASE_PAYLOAD \
	    ? RECPACK_PAYLOAD_BYTE_(decoder, event) \
	    : (recpack_decode_byte)(decoder, (decoder)->byte, event)))
#endif
/* What recpack_decode does with a payload byte in phase PAYLOAD. */
#define RECPACK_PAYLOAD_BYTE_(decoder, event) \
	((decoder)->now.record.sum += (decoder)->byte, \
	    (event)->offset = (decoder)->offset, \
	    (event)->payload = &(decoder)->byte, \
	    (event)->length = 1, \
	    (event)->used = 1, \
	    (event)->address = (decoder)->address++, \
	    --(decoder)->now.record.left != 0 ? (void)0 \
		: (void)((decoder)->phase = RECPACK_PHASE_CHECKSUM), \
	    RECPACK_PAYLOAD)
/* What recpack_decode does with a payload byte in phase KEPT, bytes of the
 * record left and a buffer lent. */
#define RECPACK_KEPT_BYTE_(decoder, event) \
	((decoder)->buffer[(unsigned char)((decoder)->now.record.length - \
		(decoder)->now.record.left)] = (decoder)->byte, \
	    (decoder)->now.record.sum += (decoder)->byte, \
	    ++(decoder)->address, \
	    (event)->offset = (decoder)->offset, \
	    (event)->used = 1, \
	    --(decoder)->now.record.left != 0 ? (void)0 \
		: (void)((decoder)->phase = RECPACK_PHASE_CHECKSUM), \
	    RECPACK_NEED_INPUT)

/* The input has ended (on a UART: the line has been quiet for longer
 * than the sender ever pauses; the end record itself says the image is
 * whole): after the end record RECPACK_COMPLETE again;
 * anywhere else the fault of an image that stopped short
 * (RECPACK_EMPTY_INPUT, RECPACK_MISSING_END_RECORD, RECPACK_CUT_SHORT),
 * where the decoder then stays. After a fault, that fault. */
recpack_event_kind recpack_finish(recpack_decoder *decoder, recpack_event *event);

/* What is wrong, in a few words: "bad checksum"; "unknown fault" for a
 * value that is none. On the AVR the texts stay in flash: there the
 * pointer is to a copy in a static buffer of 44 bytes, good until the next
 * call, and recpack_fault_text_P gives the text in flash itself, for
 * avr-libc's _P functions (puts_P, printf_P's %S), with no RAM at all. */
const char *recpack_fault_text(recpack_fault fault);
#ifdef __AVR__
const char *recpack_fault_text_P(recpack_fault fault);
#endif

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

/* A start address written as text, read as recpack reads its first
 * argument: after any white space, one $ or & is passed over (as 6502 and
 * 6809 sources write hex); then what the C library's strtoull reads in
 * base 16 (white space, a sign, a 0x prefix, hex digits up to the first
 * other character: 0 with no digit, all ones past 16 significant digits),
 * and of that value the low 16 bits, of a negative one its two's
 * complement's. The members say what was dropped on the way. */
typedef struct recpack_address_reading {
	const char *rest;              /* the first character not read: past
	                                  the digits (past a sign, with none) */
	unsigned int address;          /* the low 16 bits: what recpack writes */
	char prefix;                   /* the $ or & passed over, or 0 */
	unsigned char has_digit;       /* 0: no hex digit, read as 0 */
	unsigned char negative;        /* a minus sign before a nonzero value */
	unsigned char too_large;       /* more than 16 significant digits: all
	                                  ones, whatever the sign */
	unsigned char wide;            /* the value does not fit 16 bits (or
	                                  is negative): high bits dropped */
} recpack_address_reading;

/* Reads the NUL-terminated text into *reading. */
void recpack_read_address(const char *text, recpack_address_reading *reading);

#ifdef __cplusplus
}
#endif

#endif
