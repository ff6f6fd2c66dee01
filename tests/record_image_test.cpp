// The encoder, byte for byte.
#include "record_image.h"
#include "damaged_images.h"
#include "encoder_support.h"
#include "test_support.h"

#include <cstdlib>

static bytes repeated(std::size_t count, unsigned char value)
{
	return bytes(count, value);
}

// start_address is signed and wider than the 16 bits the header holds, so a case can pass -1 or
// 0x12345; the expected bytes keep just the low 16 bits, FFFF and 2345.
struct encoding_case {
	const char *name;
	std::int32_t start_address;
	bytes image;
	bytes expected;
};

TEST(write_record_image, writes_exact_bytes)
{
	const bytes end = {0x3A, 0x00, 0x00};
	// Each checksum makes its bytes sum to zero modulo 256, with the 3A mark left out and a
	// record's length counted in. For "three bytes" the header has C0 + 00 + 40 = 100 hex, and the
	// record 03 + 01 + 02 + 03 = 09, hence F7.
	const encoding_case cases[] = {
	    {"empty image", 0, {}, {0x3A, 0x00, 0x00, 0x00, 0x3A, 0x00, 0x00}},
	    {"three bytes", 0xC000, {0x01, 0x02, 0x03},
		{0x3A, 0xC0, 0x00, 0x40, 0x3A, 0x03, 0x01, 0x02, 0x03, 0xF7, 0x3A, 0x00, 0x00}},
	    {"top address", 0xFFFF, {}, concat({{0x3A, 0xFF, 0xFF, 0x02}, end})},
	    {"address wider than 16 bits", 0x12345, {}, concat({{0x3A, 0x23, 0x45, 0x98}, end})},
	    {"negative address", -1, {}, concat({{0x3A, 0xFF, 0xFF, 0x02}, end})},
	    {"one full record", 0, repeated(255, 0x11),
		concat({{0x3A, 0x00, 0x00, 0x00, 0x3A, 0xFF}, repeated(255, 0x11), {0x12}, end})},
	    {"256 zero bytes", 0x8000, repeated(256, 0x00),
		concat({{0x3A, 0x80, 0x00, 0x80, 0x3A, 0xFF}, repeated(255, 0x00), {0x01},
		    {0x3A, 0x01, 0x00, 0xFF}, end})},
	    {"largest checksum sum", 0, repeated(255, 0xFF),
		concat({{0x3A, 0x00, 0x00, 0x00, 0x3A, 0xFF}, repeated(255, 0xFF), {0x00}, end})},
	    {"bytes that look like framing", 0, {0x3A, 0x0A, 0x00},
		concat({{0x3A, 0x00, 0x00, 0x00, 0x3A, 0x03, 0x3A, 0x0A, 0x00, 0xB9}, end})},
	};
	for (const encoding_case &c : cases)
		EXPECT_EQ(encoded(c.start_address, c.image), c.expected) << c.name;
}

TEST(write_record_image, cuts_the_image_into_records_of_255_bytes)
{
	// Zero is left out because an empty image has no data records, and back() below needs at least
	// one.
	for (std::size_t size : {1, 254, 255, 256, 509, 510, 511, 65535, 65536}) {
		SCOPED_TRACE(size);
		bytes image = random_bytes(size, static_cast<unsigned>(size));
		bytes written = encoded(0xFF00, image);

		// Rounds up: 255 bytes give one record, 256 give two.
		std::size_t records = (size + 254) / 255;
		// Four bytes of header, then mark, length and checksum around each record's payload, then
		// the three-byte end record: 256 bytes take 4 + 256 + 6 + 3 = 269.
		EXPECT_EQ(written.size(), 4 + size + 3 * records + 3);
		parsed_image parsed = parse_image(written);
		ASSERT_TRUE(parsed.valid) << parsed.fault;
		EXPECT_EQ(parsed.start_address, 0xFF00);
		EXPECT_EQ(parsed.payload, image);
		// Must stop the test on a mismatch, since the loop and back() below index by this count.
		ASSERT_EQ(parsed.record_lengths.size(), records);
		for (std::size_t i = 0; i + 1 < records; i++)
			EXPECT_EQ(parsed.record_lengths[i], 255u);
		// The last record takes the remainder, 1 for 256, but a full 255 for 510: a multiple of
		// 255 adds no empty record, which would read as the end.
		EXPECT_EQ(parsed.record_lengths.back(), size - 255 * (records - 1));
	}
}

// What an output written in place holds until its close is sized by this.
TEST(record_image_size, is_the_length_write_record_image_writes)
{
	for (std::size_t size : {0, 1, 254, 255, 256, 510, 511, 65535, 65536}) {
		SCOPED_TRACE(size);
		EXPECT_EQ(record_image_size(size), encoded(0, random_bytes(size, 29)).size());
	}
}

// An image held whole is checked as one read from a stream: every fault
// at its record, and a whole image's start, length and records.
TEST(check_record_image, finds_what_the_decoder_finds)
{
	// Shared by every check below and not cleared between them.
	static unsigned char image[image_capacity];
	for (const damaged_image &d : damaged_images()) {
		SCOPED_TRACE(d.what);
		record_image_check check = check_record_image(d.image.data(), d.image.size(), image);
		EXPECT_EQ(check.fault, d.fault);
		EXPECT_EQ(check.offset, d.offset);
		// Other faults carry no checksum pair to compare.
		if (tells_checksums(d.fault)) {
			EXPECT_EQ(check.expected, d.expected.value_or(0));
			EXPECT_EQ(check.found, d.found.value_or(0));
		}
	}
	// Past the decoder's 32 KiB blocks: the whole capacity, 1-byte records.
	bytes payload = random_bytes(65536, 31);
	bytes whole = {0x3A, 0xC0, 0x00, 0x40};
	// Four bytes a record, so 262,144 in all; for b = FF the sum is 100 hex and the checksum wraps
	// to 00.
	for (unsigned char b : payload)
		whole.insert(whole.end(), {0x3A, 0x01, b, static_cast<unsigned char>(-(1 + b))});
	whole.insert(whole.end(), {0x3A, 0x00, 0x00});
	record_image_check check = check_record_image(whole.data(), whole.size(), image);
	EXPECT_EQ(check.fault, RECPACK_NO_FAULT);
	EXPECT_EQ(check.start_address, 0xC000);
	EXPECT_EQ(check.count, 65536u);
	EXPECT_EQ(check.data_records, 65536u);
	EXPECT_EQ(bytes(image, image + 65536), payload);
	whole.push_back(0x00);
	check = check_record_image(whole.data(), whole.size(), image);
	EXPECT_EQ(check.fault, RECPACK_DATA_AFTER_END);
	EXPECT_EQ(check.offset, whole.size() - 1);  // the byte after the end record
}
