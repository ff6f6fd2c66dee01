#include "record_image.h"
#include "platform.h"

#include <cstring>

static inline void write_byte(unsigned value, std::FILE *out)
{
	put_byte(static_cast<int>(value & 0xFF), out);
}

// The sum a record's checksum covers: its length byte and its payload.
// Summed apart from the writes, it runs many bytes a step.
static std::uint32_t record_sum(const unsigned char *payload, std::size_t length)
{
	std::uint32_t sum = static_cast<std::uint32_t>(length);
	for (std::size_t i = 0; i < length; i++)
		sum += payload[i];
	return sum;
}

void write_record_image(std::FILE *out, std::int32_t start_address,
    const unsigned char *image, std::size_t count)
{
	std::uint32_t high = (start_address >> 8) & 0xFF;
	std::uint32_t low = start_address & 0xFF;

	write_byte(RECPACK_RECORD_MARK, out);
	write_byte(high, out);
	write_byte(low, out);
	write_byte(RECPACK_CHECKSUM(high + low), out);

	for (std::size_t pos = 0; pos < count; pos += RECPACK_PAYLOAD_LIMIT) {
		std::size_t length = count - pos;
		if (length > RECPACK_PAYLOAD_LIMIT)
			length = RECPACK_PAYLOAD_LIMIT;
		const unsigned char *payload = image + pos;
		write_byte(RECPACK_RECORD_MARK, out);
		write_byte(static_cast<unsigned>(length), out);
		for (std::size_t i = 0; i < length; i++)
			write_byte(payload[i], out);
		write_byte(RECPACK_CHECKSUM(record_sum(payload, length)), out);
	}

	write_byte(RECPACK_RECORD_MARK, out);
	write_byte(0, out);
	write_byte(0, out);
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

record_image_check read_record_image(std::FILE *in, unsigned char *image)
{
	static unsigned char block[4096];
	recpack_decoder decoder;
	recpack_begin(&decoder, nullptr);
	record_image_check check = {RECPACK_NO_FAULT, false, 0, 0, 0, 0, 0, 0};
	// What has arrived is decoded at once, so that a fault is told as soon
	// as its byte comes, whatever is still on its way.
	std::size_t size;
	while ((size = read_some(in, block, sizeof block, &check.read_failed)) != 0)
		if (feed(&decoder, block, size, image, &check))
			return check;
	// A failed read is the fault, not what the image lacked.
	if (check.read_failed)
		return check;
	recpack_event event;
	if (recpack_finish(&decoder, &event) == RECPACK_FAULT) {
		check.fault = event.fault;
		check.offset = event.offset;
	}
	return check;
}
