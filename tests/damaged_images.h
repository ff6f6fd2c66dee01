// Damaged record images, each with the fault the decoder finds in it and
// where: one table for the library's suite, recunpack's and the 6502
// loader's. A new fault kind is its words in every_fault and its rows in
// damaged_images().
#ifndef DAMAGED_IMAGES_H
#define DAMAGED_IMAGES_H

#include "recpack.h"
#include "test_support.h"

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// Every fault, with the words recunpack and the loaders give it.
struct fault_words {
	recpack_fault fault;
	const char *words;
};

inline const fault_words every_fault[] = {
    {RECPACK_EMPTY_INPUT, "empty input"},
    {RECPACK_NOT_RECORD_IMAGE, "not a record image"},
    {RECPACK_BAD_HEADER_CHECKSUM, "bad header checksum"},
    {RECPACK_BAD_RECORD_MARK, "bad record mark"},
    {RECPACK_BAD_CHECKSUM, "bad checksum"},
    {RECPACK_CUT_SHORT, "record cut short"},
    {RECPACK_MISSING_END_RECORD, "missing end record"},
    {RECPACK_BAD_END_RECORD, "bad end record"},
    {RECPACK_DATA_AFTER_END, "data after end record"},
    {RECPACK_OVER_CAPACITY, "image over 65536 bytes"},
    {RECPACK_OUTSIDE_WINDOW, "record outside the memory window"},
    {RECPACK_TEXT_HEX, "not a record image (it looks like text hex)"},
};

inline std::string words_of(recpack_fault fault)
{
	for (const fault_words &f : every_fault)
		if (f.fault == fault)
			return f.words;
	ADD_FAILURE() << "fault " << fault << " has no words in every_fault";
	return "";
}

// A header record at address 0, then data records of zeros: count_of_255
// of 255 bytes and one of last bytes. No end record.
inline bytes zero_records(std::size_t count_of_255, unsigned char last)
{
	bytes image = {0x3A, 0x00, 0x00, 0x00};
	for (std::size_t i = 0; i <= count_of_255; i++) {
		unsigned char length = i < count_of_255 ? 255 : last;
		image.insert(image.end(), {0x3A, length});
		image.insert(image.end(), length, 0x00);
		image.push_back(static_cast<unsigned char>(-length));
	}
	return image;
}

// The capacity, 65536 bytes, filled: 257 records of 255 bytes and one of 1.
// No end record.
inline bytes full_image()
{
	return zero_records(257, 1);
}

struct damaged_image {
	std::string what;
	bytes image;
	recpack_fault fault;
	unsigned long offset;  // of the record the fault is in
	// For a checksum that failed: the one the record's bytes give, and the
	// one the image holds. For a byte that is no mark, or no end record's
	// last: found, the byte.
	std::optional<unsigned> expected = {}, found = {};
};

// Whether recunpack and the loaders give the checksums of the fault.
inline bool tells_checksums(recpack_fault fault)
{
	return fault == RECPACK_BAD_CHECKSUM || fault == RECPACK_BAD_HEADER_CHECKSUM;
}

inline std::vector<damaged_image> damaged_images()
{
	const bytes end = {0x3A, 0x00, 0x00};
	const bytes data = {0x3A, 0x03, 0x01, 0x02, 0x03, 0xF7};
	const bytes header = {0x3A, 0xC0, 0x00, 0x40};
	return {
	    {"empty input", {}, RECPACK_EMPTY_INPUT, 0},
	    {"not a record image", {0x00, 0xC0, 0x00, 0x40}, RECPACK_NOT_RECORD_IMAGE, 0, 0, 0x00},
	    {"not a record image, text", text_bytes("hello\n"), RECPACK_NOT_RECORD_IMAGE, 0, 0, 'h'},
	    {"text hex", text_bytes(":0300300002337A1E\n:00000001FF\n"), RECPACK_TEXT_HEX, 0,
		0x9D, 0x30},
	    {"text hex, lower case", text_bytes(":0aff00"), RECPACK_TEXT_HEX, 0, 0x6F, 0x66},
	    {"two hex digits, then a byte that is none", text_bytes(":10\n"),
		RECPACK_BAD_HEADER_CHECKSUM, 0, 0x9F, 0x0A},
	    {"a byte that is no hex digit, then two", concat({text_bytes(":G00"), end}),
		RECPACK_BAD_HEADER_CHECKSUM, 0, 0x89, 0x30},
	    {"bad header checksum", concat({{0x3A, 0xC0, 0x00, 0x41}, end}),
		RECPACK_BAD_HEADER_CHECKSUM, 0, 0x40, 0x41},
	    {"header cut short", {0x3A, 0xC0, 0x00}, RECPACK_CUT_SHORT, 0},
	    {"mark alone", {0x3A}, RECPACK_CUT_SHORT, 0},
	    {"record mark alone", concat({header, {0x3A}}), RECPACK_CUT_SHORT, 4},
	    {"bad record mark", concat({header, {0x3B, 0x00, 0x00}}), RECPACK_BAD_RECORD_MARK, 4,
		0, 0x3B},
	    {"bad record mark, second record", concat({header, data, {0x00, 0x00, 0x00}}),
		RECPACK_BAD_RECORD_MARK, 10, 0, 0x00},
	    {"bad checksum", concat({header, {0x3A, 0x03, 0x01, 0x02, 0x03, 0xF8}, end}),
		RECPACK_BAD_CHECKSUM, 4, 0xF7, 0xF8},
	    {"bad checksum, third record", concat({header, data, data, {0x3A, 0x01, 0x00, 0x00}, end}),
		RECPACK_BAD_CHECKSUM, 16, 0xFF, 0x00},
	    {"bad checksum, letters in it", concat({header, {0x3A, 0x01, 0xAB, 0x00}, end}),
		RECPACK_BAD_CHECKSUM, 4, 0x54, 0x00},
	    {"payload cut short", concat({header, {0x3A, 0x03, 0x01, 0x02}}), RECPACK_CUT_SHORT, 4},
	    {"checksum missing", concat({header, {0x3A, 0x03, 0x01, 0x02, 0x03}}), RECPACK_CUT_SHORT, 4},
	    {"end record cut short", concat({header, data, {0x3A, 0x00}}), RECPACK_CUT_SHORT, 10},
	    {"missing end record", concat({header, data}), RECPACK_MISSING_END_RECORD, 10},
	    {"missing end record, no data", header, RECPACK_MISSING_END_RECORD, 4},
	    {"bad end record", concat({header, data, {0x3A, 0x00, 0x01}}), RECPACK_BAD_END_RECORD, 10,
		0, 0x01},
	    {"bad end record, no data", concat({header, {0x3A, 0x00, 0xFF}}), RECPACK_BAD_END_RECORD, 4,
		0, 0xFF},
	    {"data after end record", concat({header, data, end, {0x3A}}), RECPACK_DATA_AFTER_END, 13},
	    {"a second image after the end record", concat({header, end, header, end}),
		RECPACK_DATA_AFTER_END, 7},
	    {"image over 65536 bytes", concat({full_image(), {0x3A, 0x01, 0x00, 0xFF}, end}),
		RECPACK_OVER_CAPACITY, 66314},
	    {"over 65536 bytes in one record", concat({zero_records(257, 2), end}),
		RECPACK_OVER_CAPACITY, 66310},
	};
}

// What recunpack says of a damaged image, after "recunpack: NAME: ".
inline std::string recunpack_message(const damaged_image &d)
{
	std::string message = words_of(d.fault);
	if (d.fault != RECPACK_EMPTY_INPUT)
		message += " at offset " + std::to_string(d.offset);
	if (tells_checksums(d.fault)) {
		char figures[32];
		std::snprintf(figures, sizeof figures, " (expected %02X, found %02X)",
		    d.expected.value_or(0), d.found.value_or(0));
		message += figures;
	}
	return message;
}

#endif
