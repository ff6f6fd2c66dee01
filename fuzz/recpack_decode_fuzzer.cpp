// Feeds any bytes to librecpack's decoder three ways: whole, byte by byte
// and split at random, as it arrives and checked first. All three must see
// the same events, and whatever the decoder accepts must encode back, with
// the library's encoder, to the very same bytes.
//
// The first two bytes of an input choose the split; the rest is the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recpack.h"

namespace {

struct logged {
	recpack_event_kind kind;
	unsigned long offset;
	unsigned address, length;
	recpack_fault fault;
	unsigned expected, found;

	bool operator==(const logged &) const = default;
};

struct decoding {
	std::vector<logged> events;   // data records as one event each
	std::vector<unsigned char> payload;
	bool accepted;
};

void check(bool holds)
{
	if (!holds)
		std::abort();
}

// Block lengths: a small generator seeded from the input.
struct splitter {
	std::uint32_t state;
	std::size_t max;
	std::size_t next()
	{
		if (max == 0)
			return static_cast<std::size_t>(-1);
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		return 1 + state % max;
	}
};

void decode(const unsigned char *image, std::size_t size, splitter split, bool checked,
    decoding *out)
{
	static const unsigned char nothing[1] = {0};
	unsigned char record_buffer[RECPACK_PAYLOAD_LIMIT];
	recpack_decoder decoder;
	recpack_begin(&decoder, checked ? record_buffer : nullptr);
	out->events.clear();
	out->payload.clear();
	out->accepted = false;
	std::size_t pending = 0;  // bytes of the record being read, not yet checked
	std::size_t pos = 0;
	for (;;) {
		std::size_t length = std::min(split.next(), size - pos);
		bool at_end = length == 0;
		const unsigned char *block = at_end ? nothing : image + pos;
		do {
			recpack_event event;
			recpack_event_kind kind =
			    recpack_decode(&decoder, block, static_cast<unsigned>(length), &event);
			check(event.used <= length);
			logged entry = {kind, event.offset, 0, 0, RECPACK_NO_FAULT, 0, 0};
			switch (kind) {
			case RECPACK_NEED_INPUT:
				check(event.used == length);
				break;
			case RECPACK_ADDRESS:
				entry.address = event.address;
				out->events.push_back(entry);
				break;
			case RECPACK_PAYLOAD:
				check(!checked && event.length > 0 &&
				    event.payload == block + event.used - event.length);
				out->payload.insert(out->payload.end(), event.payload,
				    event.payload + event.length);
				pending += event.length;
				break;
			case RECPACK_CHECKED:
				entry.address = event.address;
				entry.length = event.length;
				if (checked) {
					check(event.payload == record_buffer);
					out->payload.insert(out->payload.end(), event.payload,
					    event.payload + event.length);
				} else {
					check(event.payload == nullptr && event.length == pending);
				}
				pending = 0;
				out->events.push_back(entry);
				break;
			case RECPACK_COMPLETE:
				out->events.push_back(entry);
				if (at_end) {
					out->accepted = true;
					return;
				}
				break;
			case RECPACK_FAULT:
				entry.fault = event.fault;
				entry.expected = event.expected;
				entry.found = event.found;
				out->events.push_back(entry);
				// Bytes of a record that failed are not part of the image.
				out->payload.resize(out->payload.size() - pending);
				return;
			}
			block += event.used;
			length -= event.used;
			pos += event.used;
		} while (length != 0);
	}
}

decoding whole, bytewise, random_split;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size < 2)
		return 0;
	std::uint32_t seed = 1u + (data[0] << 8 | data[1]);
	data += 2;
	size -= 2;

	decode(data, size, splitter{1, 0}, false, &whole);
	decode(data, size, splitter{1, 1}, true, &bytewise);
	decode(data, size, splitter{seed, 1 + seed % 600}, (seed & 1) != 0, &random_split);
	for (const decoding *other : {&bytewise, &random_split})
		check(other->events == whole.events && other->payload == whole.payload &&
		    other->accepted == whole.accepted);
	if (!whole.accepted)
		return 0;

	// Record by record, the encoder gives back the input.
	std::vector<unsigned char> encoded(size + RECPACK_DATA_RECORD_MAX);
	unsigned char *out = encoded.data();
	std::size_t pos = 0;
	for (const logged &e : whole.events) {
		if (e.kind == RECPACK_ADDRESS)
			out += recpack_put_header(out, e.address);
		if (e.kind == RECPACK_CHECKED) {
			unsigned written = recpack_put_data(out, whole.payload.data() + pos, e.length);
			check(written == e.length + 3);
			out += written;
			pos += e.length;
		}
	}
	out += recpack_put_end(out);
	check(pos == whole.payload.size() && pos <= RECPACK_IMAGE_CAPACITY);
	check(static_cast<std::size_t>(out - encoded.data()) == size &&
	    std::memcmp(encoded.data(), data, size) == 0);
	return 0;
}
