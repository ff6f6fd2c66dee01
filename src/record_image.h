// The record image: a header record with the start address, data records
// of at most 255 bytes closed by a checksum, and an end record.
#ifndef RECORD_IMAGE_H
#define RECORD_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr unsigned char record_mark = 0x3A;
constexpr std::size_t payload_limit = 255;
constexpr std::size_t image_capacity = 65536;

// The byte that brings the sum of a record's covered bytes to 0 modulo 256.
constexpr unsigned char record_checksum(std::uint32_t sum)
{
	return static_cast<unsigned char>((0u - sum) & 0xFF);
}

// Writes the whole record image to out; the caller checks the stream.
void write_record_image(std::FILE *out, std::int32_t start_address,
    const unsigned char *image, std::size_t count);

enum record_image_fault {
	image_whole,
	image_empty,
	image_no_record_mark,
	image_bad_header_checksum,
	image_bad_record_mark,
	image_bad_checksum,
	image_cut_short,
	image_missing_end_record,
	image_bad_end_record,
	image_data_after_end,
	image_over_capacity,
	image_read_failed,
};

struct record_image_check {
	record_image_fault fault;
	std::size_t offset;         // of the record where the fault was found
	std::uint16_t start_address;
	std::size_t count;          // payload bytes in image
	std::size_t data_records;
};

// Reads one record image from in, up to its end record and one byte past
// it, checking every record; the payloads go to image, which holds
// image_capacity bytes. Reading stops at the first fault.
record_image_check read_record_image(std::FILE *in, unsigned char *image);

// What is wrong, in a few words, for a fault other than image_whole.
const char *record_image_fault_text(record_image_fault fault);

#endif
