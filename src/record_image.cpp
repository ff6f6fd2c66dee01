#include "record_image.h"

// The stream belongs to one thread, so the unlocked form keeps each
// one-byte write down to a store into the stream's buffer.
static inline void put_byte(unsigned value, std::FILE *out)
{
	putc_unlocked(static_cast<int>(value & 0xFF), out);
}

void write_record_image(std::FILE *out, std::int32_t start_address,
    const unsigned char *image, std::size_t count)
{
	std::uint32_t high = (start_address >> 8) & 0xFF;
	std::uint32_t low = start_address & 0xFF;

	put_byte(record_mark, out);
	put_byte(high, out);
	put_byte(low, out);
	put_byte(record_checksum(high + low), out);

	for (std::size_t pos = 0; pos < count; pos += payload_limit) {
		std::size_t length = count - pos;
		if (length > payload_limit)
			length = payload_limit;
		const unsigned char *payload = image + pos;
		// Summed apart from the writes, the sum runs many bytes a step.
		std::uint32_t sum = static_cast<std::uint32_t>(length);
		for (std::size_t i = 0; i < length; i++)
			sum += payload[i];
		put_byte(record_mark, out);
		put_byte(static_cast<unsigned>(length), out);
		for (std::size_t i = 0; i < length; i++)
			put_byte(payload[i], out);
		put_byte(record_checksum(sum), out);
	}

	put_byte(record_mark, out);
	put_byte(0, out);
	put_byte(0, out);
}
