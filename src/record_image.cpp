#include "record_image.h"
#include "platform.h"

#include <cstring>

void write_record_image(std::FILE *out, std::int32_t start_address,
    const unsigned char *image, std::size_t count)
{
	// A block of the stream's own size or more goes straight to the
	// system, with no copy through the stream's buffer.
	static unsigned char block[16384];
	recpack_encoder encoder;
	recpack_encode_begin(&encoder, static_cast<unsigned>(start_address), image, count);
	while (unsigned size = recpack_encode(&encoder, block, sizeof block))
		std::fwrite(block, 1, size, out);
}

// Feeds size bytes to the decoder, the payloads as they arrive into image.
// True at a fault.
static bool feed(recpack_decoder *decoder, const unsigned char *data, std::size_t size,
    unsigned char *image, record_image_check *check)
{
	do {
		recpack_event event;
		recpack_event_kind kind =
		    recpack_decode(decoder, data, static_cast<unsigned>(size), &event);
		data += event.used;
		size -= event.used;
		switch (kind) {
		case RECPACK_ADDRESS:
			check->start_address = static_cast<std::uint16_t>(event.address);
			break;
		case RECPACK_PAYLOAD:
			std::memcpy(image + check->count, event.payload, event.length);
			check->count += event.length;
			break;
		case RECPACK_CHECKED:
			check->data_records++;
			break;
		case RECPACK_FAULT:
			check->fault = event.fault;
			check->offset = event.offset;
			check->expected = event.expected;
			check->found = event.found;
			return true;
		case RECPACK_COMPLETE:
		case RECPACK_NEED_INPUT:
			break;
		}
	} while (size != 0);
	return false;
}

// The input has ended: whatever the image still lacks is its fault.
static void finish(recpack_decoder *decoder, record_image_check *check)
{
	recpack_event event;
	if (recpack_finish(decoder, &event) == RECPACK_FAULT) {
		check->fault = event.fault;
		check->offset = event.offset;
	}
}

record_image_check read_record_image(std::FILE *in, unsigned char *image)
{
	static unsigned char block[4096];
	recpack_decoder decoder;
	recpack_begin(&decoder, nullptr);
	record_image_check check = {RECPACK_NO_FAULT, 0, 0, 0, 0, 0, 0, 0};
	// What has arrived is decoded at once, so that a fault is told as soon
	// as its byte comes, whatever is still on its way.
	std::size_t size;
	while ((size = read_some(in, block, sizeof block, &check.read_error)) != 0)
		if (feed(&decoder, block, size, image, &check))
			return check;
	// A failed read is the fault, not what the image lacked.
	if (check.read_error != 0)
		return check;
	finish(&decoder, &check);
	return check;
}

record_image_check check_record_image(const unsigned char *data, std::size_t size,
    unsigned char *image)
{
	recpack_decoder decoder;
	recpack_begin(&decoder, nullptr);
	record_image_check check = {RECPACK_NO_FAULT, 0, 0, 0, 0, 0, 0, 0};
	// In blocks the decoder's unsigned int can count, 16 bits or more.
	for (std::size_t at = 0; at < size; at += 32768)
		if (feed(&decoder, data + at, size - at < 32768 ? size - at : 32768, image, &check))
			return check;
	finish(&decoder, &check);
	return check;
}

void print_record_image_fault(const char *program, const char *name,
    const record_image_check &check)
{
	const char *text = recpack_fault_text(check.fault);
	if (check.fault == RECPACK_EMPTY_INPUT)
		std::fprintf(stderr, "%s: %s: %s\n", program, name, text);
	else if (check.fault == RECPACK_BAD_CHECKSUM || check.fault == RECPACK_BAD_HEADER_CHECKSUM)
		std::fprintf(stderr, "%s: %s: %s at offset %zu (expected %02X, found %02X)\n",
		    program, name, text, check.offset, static_cast<unsigned>(check.expected),
		    static_cast<unsigned>(check.found));
	else
		std::fprintf(stderr, "%s: %s: %s at offset %zu\n", program, name, text, check.offset);
}
