// Feeds any bytes to librecpack's decoder three ways: whole, through the
// byte entry and split at random, as it arrives and checked first, with the
// end of input told by recpack_finish. All three must see the same events,
// the payload of an accepted image must lie in the memory window, and
// whatever the decoder accepts must encode back, with the library's
// encoder, to the very same bytes.
//
// The first two bytes of an input choose the split; the next, when its
// top bit is set, says that the two after it are the window's first
// address and its last, high bytes (the low bytes 00 and FF); the rest is
// the image.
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
	unsigned long count;
	recpack_fault fault;
	unsigned expected, found;

	bool operator==(const logged &) const = default;
};

struct window {
	bool set;
	unsigned first, last;

	bool holds(unsigned address) const
	{
		address &= 0xFFFF;
		if (!set)
			return true;
		return first <= last ? address >= first && address <= last
				     : address >= first || address <= last;
	}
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

// Block lengths: a small generator seeded from the input; max 0 for the
// whole input at once, max 1 for the byte entry.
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

// The members the fault has, of those logged.
void log_fault(const recpack_event &event, logged *entry)
{
	entry->fault = event.fault;
	switch (event.fault) {
	case RECPACK_BAD_CHECKSUM:
	case RECPACK_BAD_HEADER_CHECKSUM:
	case RECPACK_TEXT_HEX:
		check(event.expected != event.found);
		entry->expected = event.expected;
		entry->found = event.found;
		break;
	case RECPACK_NOT_RECORD_IMAGE:
	case RECPACK_BAD_RECORD_MARK:
	case RECPACK_BAD_END_RECORD:
		entry->found = event.found;
		break;
	case RECPACK_OUTSIDE_WINDOW:
		entry->address = event.address;
		break;
	default:
		break;
	}
}

void decode(const unsigned char *image, std::size_t size, splitter split, bool checked,
    window allowed, decoding *out)
{
	unsigned char record_buffer[RECPACK_PAYLOAD_LIMIT];
	recpack_decoder decoder;
	recpack_begin(&decoder, checked ? record_buffer : nullptr);
	if (allowed.set)
		recpack_window(&decoder, allowed.first, allowed.last);
	const bool bytewise = split.max == 1;
	out->events.clear();
	out->payload.clear();
	out->accepted = false;
	std::size_t pending = 0;  // bytes of the record being read, not yet checked
	std::size_t pos = 0;
	while (pos < size) {
		std::size_t length = std::min(split.next(), size - pos);
		const unsigned char *block = image + pos;
		// Nothing arrived: nothing happens.
		recpack_event event;
		recpack_decoder before = decoder;
		check(recpack_decode(&decoder, block, 0, &event) == RECPACK_NEED_INPUT &&
		    event.used == 0 && std::memcmp(&before, &decoder, sizeof decoder) == 0);
		do {
			recpack_event_kind kind = bytewise
			    ? recpack_decode_byte(&decoder, *block, &event)
			    : recpack_decode(&decoder, block, static_cast<unsigned>(length), &event);
			check(event.used <= length && (event.used != 0 || kind == RECPACK_FAULT));
			logged entry = {kind, event.offset, 0, 0, 0, RECPACK_NO_FAULT, 0, 0};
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
				    event.payload == (bytewise ? &decoder.byte
							       : block + event.used - event.length) &&
				    event.payload[event.length - 1] == block[event.used - 1]);
				for (unsigned i = 0; i < event.length; i++)
					check(allowed.holds(event.address + i));
				out->payload.insert(out->payload.end(), event.payload,
				    event.payload + event.length);
				pending += event.length;
				break;
			case RECPACK_CHECKED:
				entry.address = event.address;
				entry.length = event.length;
				for (unsigned i = 0; i < event.length; i++)
					check(allowed.holds(event.address + i));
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
				entry.address = event.address;
				entry.count = event.count;
				check(event.count == out->payload.size());
				out->events.push_back(entry);
				break;
			case RECPACK_FAULT:
				log_fault(event, &entry);
				out->events.push_back(entry);
				// Bytes of a record that failed are not part of the image.
				out->payload.resize(out->payload.size() - pending);
				// The fault stays, told again at the end of input.
				check(recpack_finish(&decoder, &event) == RECPACK_FAULT &&
				    event.fault == entry.fault && event.offset == entry.offset);
				return;
			}
			block += event.used;
			length -= event.used;
			pos += event.used;
		} while (length != 0);
	}
	recpack_event event;
	recpack_event_kind kind = recpack_finish(&decoder, &event);
	logged entry = {kind, event.offset, 0, 0, 0, RECPACK_NO_FAULT, 0, 0};
	if (kind == RECPACK_FAULT) {
		check(event.fault == RECPACK_EMPTY_INPUT || event.fault == RECPACK_CUT_SHORT ||
		    event.fault == RECPACK_MISSING_END_RECORD);
		log_fault(event, &entry);
		out->payload.resize(out->payload.size() - pending);
	} else {
		// The end record came once, and is told again.
		check(kind == RECPACK_COMPLETE && !out->events.empty() &&
		    out->events.back().kind == RECPACK_COMPLETE &&
		    event.address == out->events.back().address &&
		    event.count == out->events.back().count);
		entry.address = event.address;
		entry.count = event.count;
		out->accepted = true;
	}
	out->events.push_back(entry);
	// Told again, the same.
	recpack_event again;
	check(recpack_finish(&decoder, &again) == kind && again.offset == event.offset);
}

decoding whole, bytewise, random_split;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size < 3)
		return 0;
	std::uint32_t seed = 1u + (data[0] << 8 | data[1]);
	window allowed = {false, 0, 0};
	if (data[2] & 0x80) {
		if (size < 5)
			return 0;
		allowed = {true, data[3] * 256u, data[4] * 256u + 0xFF};
		data += 2;
		size -= 2;
	}
	data += 3;
	size -= 3;

	decode(data, size, splitter{1, 0}, false, allowed, &whole);
	decode(data, size, splitter{1, 1}, (seed & 2) != 0, allowed, &bytewise);
	decode(data, size, splitter{seed, 2 + seed % 600}, (seed & 1) != 0, allowed, &random_split);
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
