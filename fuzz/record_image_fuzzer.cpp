// Feeds any bytes to the decoder. Whatever it accepts must re-encode to an
// image that decodes to the same address and bytes.
#include <cstdlib>
#include <cstring>

#include "record_image.h"

static unsigned char decoded[image_capacity];
static unsigned char redecoded[image_capacity];

static record_image_check decode(const void *data, std::size_t size, unsigned char *image)
{
	// An empty input may come with a null pointer, which fmemopen takes as a request to allocate
	// its own buffer; this byte gives it a real address instead.
	static unsigned char nothing[1];
	std::FILE *in = fmemopen(size ? const_cast<void *>(data) : nothing, size, "rb");
	if (in == nullptr)
		std::abort();
	record_image_check check = read_record_image(in, image);
	std::fclose(in);
	return check;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	record_image_check first = decode(data, size, decoded);
	if (first.fault != RECPACK_NO_FAULT)
		return 0;
	if (first.count > image_capacity)
		std::abort();

	char *image = nullptr;
	std::size_t image_size = 0;
	std::FILE *out = open_memstream(&image, &image_size);
	if (out == nullptr)
		std::abort();
	write_record_image(out, first.start_address, decoded, first.count);
	// Closing flushes the stream; only then are image and image_size sure to describe everything
	// written.
	std::fclose(out);
	record_image_check second = decode(image, image_size, redecoded);
	std::free(image);

	// The record count is the payload divided by 255, rounded up, whatever lengths the input's
	// records had: 256 bytes give (256 + 254) / 255 = 2, and none give 0.
	if (second.fault != RECPACK_NO_FAULT || second.start_address != first.start_address ||
	    second.count != first.count || std::memcmp(decoded, redecoded, first.count) != 0 ||
	    second.data_records != (first.count + RECPACK_PAYLOAD_LIMIT - 1) / RECPACK_PAYLOAD_LIMIT)
		std::abort();
	return 0;
}
