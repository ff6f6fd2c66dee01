/* recpack_fault.c: what each fault is, in a few words. On the AVR the
 * texts and their table stay in flash, where avr-gcc would otherwise copy
 * them to SRAM at start-up. */
#include "recpack.h"

#ifdef __AVR__
#include <avr/pgmspace.h>
#define IN_FLASH PROGMEM
#else
#define IN_FLASH
#endif

static const char no_fault[] IN_FLASH = "no fault";
static const char empty_input[] IN_FLASH = "empty input";
static const char not_record_image[] IN_FLASH = "not a record image";
static const char bad_header_checksum[] IN_FLASH = "bad header checksum";
static const char bad_record_mark[] IN_FLASH = "bad record mark";
static const char bad_checksum[] IN_FLASH = "bad checksum";
static const char cut_short[] IN_FLASH = "record cut short";
static const char missing_end_record[] IN_FLASH = "missing end record";
static const char bad_end_record[] IN_FLASH = "bad end record";
static const char data_after_end[] IN_FLASH = "data after end record";
static const char over_capacity[] IN_FLASH = "image over 65536 bytes";
static const char outside_window[] IN_FLASH = "record outside the memory window";
static const char text_hex[] IN_FLASH = "not a record image (it looks like text hex)";
static const char unknown_fault[] IN_FLASH = "unknown fault";

/* Indexed by recpack_fault. */
static const char *const fault_texts[] IN_FLASH = {
	no_fault,            /* RECPACK_NO_FAULT */
	empty_input,         /* RECPACK_EMPTY_INPUT */
	not_record_image,    /* RECPACK_NOT_RECORD_IMAGE */
	bad_header_checksum, /* RECPACK_BAD_HEADER_CHECKSUM */
	bad_record_mark,     /* RECPACK_BAD_RECORD_MARK */
	bad_checksum,        /* RECPACK_BAD_CHECKSUM */
	cut_short,           /* RECPACK_CUT_SHORT */
	missing_end_record,  /* RECPACK_MISSING_END_RECORD */
	bad_end_record,      /* RECPACK_BAD_END_RECORD */
	data_after_end,      /* RECPACK_DATA_AFTER_END */
	over_capacity,       /* RECPACK_OVER_CAPACITY */
	outside_window,      /* RECPACK_OUTSIDE_WINDOW */
	text_hex             /* RECPACK_TEXT_HEX */
};

#ifdef __AVR__
const char *recpack_fault_text_P(recpack_fault fault)
{
	if ((unsigned int)fault >= sizeof fault_texts / sizeof fault_texts[0])
		return unknown_fault;
	return (const char *)pgm_read_word(&fault_texts[fault]);
}

/* A pointer into flash reads as RAM on the AVR: the caller gets a copy. */
const char *recpack_fault_text(recpack_fault fault)
{
	static char text[sizeof text_hex];
	const char *from = recpack_fault_text_P(fault);
	unsigned char i = 0;

	/* Never past the buffer, whatever the pointer. */
	while ((text[i] = (char)pgm_read_byte(from + i)) != 0 && i != sizeof text - 1)
		++i;
	text[i] = 0;
	return text;
}
#else
const char *recpack_fault_text(recpack_fault fault)
{
	if ((unsigned int)fault >= sizeof fault_texts / sizeof fault_texts[0])
		return unknown_fault;
	return fault_texts[fault];
}
#endif
