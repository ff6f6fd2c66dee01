#include "record_image.h"
#include "platform.h"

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

	write_byte(record_mark, out);
	write_byte(high, out);
	write_byte(low, out);
	write_byte(record_checksum(high + low), out);

	for (std::size_t pos = 0; pos < count; pos += payload_limit) {
		std::size_t length = count - pos;
		if (length > payload_limit)
			length = payload_limit;
		const unsigned char *payload = image + pos;
		write_byte(record_mark, out);
		write_byte(static_cast<unsigned>(length), out);
		for (std::size_t i = 0; i < length; i++)
			write_byte(payload[i], out);
		write_byte(record_checksum(record_sum(payload, length)), out);
	}

	write_byte(record_mark, out);
	write_byte(0, out);
	write_byte(0, out);
}

static record_image_check found(record_image_fault fault, std::size_t offset)
{
	return {fault, offset, 0, 0, 0};
}

// At the end of the input: a failed read is the fault, not what the
// image lacked.
static record_image_check ended(std::FILE *in, record_image_fault fault,
    std::size_t offset)
{
	return found(std::ferror(in) ? image_read_failed : fault, offset);
}

record_image_check read_record_image(std::FILE *in, unsigned char *image)
{
	int mark = get_byte(in);
	if (mark == EOF)
		return ended(in, image_empty, 0);
	if (mark != record_mark)
		return found(image_no_record_mark, 0);
	unsigned char header[3];
	if (std::fread(header, 1, 3, in) != 3)
		return ended(in, image_cut_short, 0);
	if (record_checksum(header[0] + header[1]) != header[2])
		return found(image_bad_header_checksum, 0);

	record_image_check result = {image_whole, 0,
	    static_cast<std::uint16_t>(header[0] << 8 | header[1]), 0, 0};
	std::size_t offset = 4;
	for (;;) {
		mark = get_byte(in);
		if (mark == EOF)
			return ended(in, image_missing_end_record, offset);
		if (mark != record_mark)
			return found(image_bad_record_mark, offset);
		int length = get_byte(in);
		if (length == EOF)
			return ended(in, image_cut_short, offset);
		if (length == 0)
			break;
		if (result.count + length > image_capacity)
			return found(image_over_capacity, offset);

		unsigned char *payload = image + result.count;
		int check = EOF;
		if (std::fread(payload, 1, length, in) != static_cast<std::size_t>(length) ||
		    (check = get_byte(in)) == EOF)
			return ended(in, image_cut_short, offset);
		if (record_checksum(record_sum(payload, length)) != check)
			return found(image_bad_checksum, offset);
		result.count += length;
		result.data_records++;
		offset += length + 3;
	}

	int last = get_byte(in);
	if (last == EOF)
		return ended(in, image_cut_short, offset);
	if (last != 0)
		return found(image_bad_end_record, offset);
	if (get_byte(in) != EOF)
		return found(image_data_after_end, offset + 3);
	if (std::ferror(in))
		return found(image_read_failed, offset + 3);
	return result;
}

const char *record_image_fault_text(record_image_fault fault)
{
	switch (fault) {
	case image_whole: break;
	case image_empty: return "empty input";
	case image_no_record_mark: return "not a record image";
	case image_bad_header_checksum: return "bad header checksum";
	case image_bad_record_mark: return "bad record mark";
	case image_bad_checksum: return "bad checksum";
	case image_cut_short: return "record cut short";
	case image_missing_end_record: return "missing end record";
	case image_bad_end_record: return "bad end record";
	case image_data_after_end: return "data after end record";
	case image_over_capacity: return "image over 65536 bytes";
	case image_read_failed: return "cannot read";
	}
	return "no fault";
}
