// The record image: a header record with the start address, data records
// of at most 255 bytes closed by a checksum, and an end record. The format
// itself (mark, limits, checksum), its encoder and its decoder are
// librecpack's.
#ifndef RECORD_IMAGE_H
#define RECORD_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "recpack.h"

constexpr std::size_t image_capacity = RECPACK_IMAGE_CAPACITY;

// The bytes of the record image of count payload bytes: the header, a data
// record for each 255 bytes begun, and the end record.
constexpr std::size_t record_image_size(std::size_t count)
{
	return RECPACK_HEADER_SIZE + count +
	    (count + RECPACK_PAYLOAD_LIMIT - 1) / RECPACK_PAYLOAD_LIMIT * 3 + RECPACK_END_SIZE;
}

// Writes the whole record image to out; the caller checks the stream.
void write_record_image(std::FILE *out, std::int32_t start_address,
    const unsigned char *image, std::size_t count);

struct record_image_check {
	recpack_fault fault;        // RECPACK_NO_FAULT for a whole image
	int read_error;             // errno of a failed read: the input was not read to its end
	std::size_t offset;         // of the record where the fault was found
	std::uint16_t start_address;
	std::size_t count;          // payload bytes in image
	std::size_t data_records;
	unsigned char expected;     // for a checksum fault: the checksum due
	unsigned char found;        // and the one read
};

// Reads one record image from in, up to its end record and past it,
// checking every record with librecpack's decoder; the payloads go to
// image, which holds image_capacity bytes. Reading stops at the first
// fault.
record_image_check read_record_image(std::FILE *in, unsigned char *image);

// The same check of a record image held whole in data.
record_image_check check_record_image(const unsigned char *data, std::size_t size,
    unsigned char *image);

// What is wrong with the image read from name, in the words every program
// gives, on standard error after "program: name: ": the fault and the
// offset of its record, and for a checksum the one due and the one read.
void print_record_image_fault(const char *program, const char *name,
    const record_image_check &check);

#endif
