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

#endif
