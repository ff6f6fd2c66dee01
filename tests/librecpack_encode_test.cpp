// librecpack's block encoder: the image it writes, however the output is
// cut into blocks, against the put_* calls and against the layout worked
// out here byte by byte.
#include "recpack.h"
#include "test_support.h"

#include <algorithm>
#include <cstring>

// Around each block, bytes that no write may touch.
constexpr unsigned char guard = 0xEE;
constexpr std::size_t guard_size = 16;

// The layout, the plainest way: the header, a record for each 255 bytes
// begun, the end record; each checksum the negated sum of the bytes after
// the record's mark.
static bytes layout(unsigned start_address, const bytes &image)
{
	const unsigned char high = (start_address >> 8) & 0xFF, low = start_address & 0xFF;
	bytes out = {0x3A, high, low, static_cast<unsigned char>(256 - (high + low) % 256)};
	for (std::size_t pos = 0; pos < image.size(); pos += 255) {
		const std::size_t length = std::min<std::size_t>(255, image.size() - pos);
		unsigned sum = static_cast<unsigned>(length);
		out.push_back(0x3A);
		out.push_back(static_cast<unsigned char>(length));
		for (std::size_t i = pos; i < pos + length; i++) {
			out.push_back(image[i]);
			sum += image[i];
		}
		out.push_back(static_cast<unsigned char>(256 - sum % 256));
	}
	out.insert(out.end(), {0x3A, 0x00, 0x00});
	return out;
}

// The same image from the one-record calls.
static bytes put_image(unsigned start_address, const bytes &image)
{
	bytes out(RECPACK_IMAGE_SIZE(image.size()));
	unsigned char *p = out.data();
	p += recpack_put_header(p, start_address);
	for (std::size_t pos = 0; pos < image.size(); pos += 255)
		p += recpack_put_data(p, image.data() + pos,
		    static_cast<unsigned>(std::min<std::size_t>(255, image.size() - pos)));
	p += recpack_put_end(p);
	EXPECT_EQ(p, out.data() + out.size());
	return out;
}

// The image from recpack_encode in blocks of block bytes, each call
// checked: it fills the block unless the image ends in it, writes nothing
// outside it, and once the image is out gives 0, again and again.
static bytes encode(unsigned start_address, const bytes &image, unsigned block,
    unsigned long size = ~0ul)
{
	if (size == ~0ul)
		size = image.size();
	recpack_encoder encoder;
	recpack_encode_begin(&encoder, start_address, image.data(), size);
	bytes out, area(guard_size + block + guard_size);
	const std::size_t expected = RECPACK_IMAGE_SIZE(std::min(size, RECPACK_IMAGE_CAPACITY));
	for (;;) {
		std::fill(area.begin(), area.end(), guard);
		unsigned written = recpack_encode(&encoder, area.data() + guard_size, block);
		const std::size_t rest = expected - std::min(expected, out.size());
		EXPECT_EQ(written, std::min<std::size_t>(block, rest)) << "at " << out.size();
		if (written > block)
			break;
		for (std::size_t i = 0; i < area.size(); i++)
			if (i < guard_size || i >= guard_size + written)
				if (area[i] != guard) {
					ADD_FAILURE() << "wrote outside the block at " << out.size();
					return out;
				}
		if (written == 0)
			break;
		out.insert(out.end(), area.begin() + guard_size, area.begin() + guard_size + written);
		if (out.size() > expected)
			break;
	}
	EXPECT_EQ(recpack_encode(&encoder, area.data() + guard_size, block), 0u);
	return out;
}

TEST(recpack_encode, writes_the_layout_at_every_edge_of_a_record_and_of_the_image)
{
	const unsigned whole = static_cast<unsigned>(RECPACK_IMAGE_SIZE(RECPACK_IMAGE_CAPACITY));
	for (std::size_t size : {0, 1, 254, 255, 256, 509, 510, 511, 765, 65535, 65536}) {
		SCOPED_TRACE(size);
		const bytes image = random_bytes(size, static_cast<unsigned>(size) + 3);
		const bytes expected = layout(0xC000, image);
		EXPECT_EQ(RECPACK_IMAGE_SIZE(size), expected.size());
		EXPECT_EQ(put_image(0xC000, image), expected);
		EXPECT_EQ(encode(0xC000, image, whole), expected);
		EXPECT_EQ(encode(0xC000, image, 4096), expected);
		EXPECT_EQ(encode(0xC000, image, 65535), expected);
	}
}

// Blocks of every size up to past two data records, so that a block
// ends at every byte of each kind of record: mark, address, length,
// payload, checksum, end record.
TEST(recpack_encode, picks_up_wherever_the_last_block_ended)
{
	for (std::size_t size : {0, 1, 2, 255, 256, 300, 600}) {
		SCOPED_TRACE(size);
		const bytes image = random_bytes(size, static_cast<unsigned>(size) + 5);
		const bytes expected = layout(0x1234, image);
		for (unsigned block = 1; block <= 2 * RECPACK_DATA_RECORD_MAX + 16; block++) {
			EXPECT_EQ(encode(0x1234, image, block), expected) << "blocks of " << block;
			if (HasFailure())
				return;
		}
	}
}

TEST(recpack_encode, takes_the_start_address_as_put_header_does)
{
	const bytes image = {0x01, 0x02, 0x03};
	for (unsigned address : {0x0000u, 0x00FFu, 0xFF00u, 0xFFFFu, 0x12345u}) {
		SCOPED_TRACE(address);
		EXPECT_EQ(encode(address, image, 7), layout(address & 0xFFFF, image));
		EXPECT_EQ(encode(address, image, 7), put_image(address, image));
	}
}

TEST(recpack_encode, writes_no_more_than_an_image_holds)
{
	const bytes image = random_bytes(70000, 17);
	const bytes first(image.begin(), image.begin() + 65536);
	for (unsigned long size : {65537ul, 70000ul})
		EXPECT_EQ(encode(0, image, 4096, size), layout(0, first)) << size;
}

TEST(recpack_encode, a_block_of_no_bytes_takes_nothing)
{
	const bytes image = random_bytes(300, 19);
	const bytes expected = layout(0x8000, image);
	recpack_encoder encoder;
	recpack_encode_begin(&encoder, 0x8000, image.data(), image.size());
	bytes out;
	unsigned char block[100];
	for (int call = 0; call < 100; call++) {
		// Nothing asked for between each two blocks.
		unsigned char untouched = guard;
		EXPECT_EQ(recpack_encode(&encoder, &untouched, 0), 0u);
		EXPECT_EQ(untouched, guard);
		unsigned written = recpack_encode(&encoder, block, sizeof block);
		out.insert(out.end(), block, block + written);
		if (written == 0)
			break;
	}
	EXPECT_EQ(out, expected);
}

// Nothing in the state points into the state: a copy goes on from the
// same byte as the original, in a record's own bytes or in its payload.
TEST(recpack_encode, a_copy_goes_on_where_the_original_was)
{
	const bytes image = random_bytes(600, 23);
	const bytes expected = layout(0xABCD, image);
	for (unsigned first : {1u, 2u, 3u, 5u, 100u, 262u, 263u}) {
		SCOPED_TRACE(first);
		recpack_encoder encoder;
		recpack_encode_begin(&encoder, 0xABCD, image.data(), image.size());
		bytes head(first);
		ASSERT_EQ(recpack_encode(&encoder, head.data(), first), first);
		recpack_encoder copy;
		std::memcpy(&copy, &encoder, sizeof copy);
		std::memset(&encoder, 0xA5, sizeof encoder);
		bytes rest(expected.size());
		unsigned written = recpack_encode(&copy, rest.data(), static_cast<unsigned>(rest.size()));
		rest.resize(written);
		EXPECT_EQ(concat({head, rest}), expected);
	}
}
