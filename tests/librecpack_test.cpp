// librecpack from C++: the decoder replayed at every split of the input, in
// both ways of taking the payload, and the encoder byte for byte.
#include "recpack.h"
#include "record_image.h"
#include "encoder_support.h"
#include "damaged_images.h"
#include "test_support.h"

#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <random>

// What a replay saw, the same however the input was split, whichever entry
// fed it and whichever way the payload was taken: a data record comes as
// one entry with all its bytes once its checksum held.
struct logged {
	recpack_event_kind kind;

	explicit logged(recpack_event_kind k) : kind(k) {}
	unsigned long offset = 0;
	unsigned address = 0;
	unsigned long count = 0;
	bytes payload;
	recpack_fault fault = RECPACK_NO_FAULT;
	unsigned expected = 0, found = 0;

	bool operator==(const logged &) const = default;
};

static std::ostream &operator<<(std::ostream &out, const logged &l)
{
	return out << "{kind " << l.kind << ", offset " << l.offset << ", address " << l.address
		   << ", count " << l.count << ", " << l.payload.size() << " bytes, fault "
		   << l.fault << ", expected " << l.expected << ", found " << l.found << "}";
}

enum payload_mode { as_it_arrives, checked_first };

// The addresses a replay lets the loader write: all, or first to last.
struct window {
	bool set = false;
	unsigned first = 0, last = 0;
};

// What a call may change in a decoder: all of it but the byte entry's copy
// of its byte.
static bool same_state(const recpack_decoder &a, const recpack_decoder &b)
{
	return std::memcmp(&a, &b, offsetof(recpack_decoder, byte)) == 0;
}

// The members an event of its kind means, as logged (the payload events
// apart, which the replay gathers).
static logged entry_of(recpack_event_kind kind, const recpack_event &event)
{
	logged entry(kind);
	if (kind != RECPACK_NEED_INPUT)
		entry.offset = event.offset;
	switch (kind) {
	case RECPACK_ADDRESS:
		entry.address = event.address;
		break;
	case RECPACK_COMPLETE:
		entry.address = event.address;
		entry.count = event.count;
		break;
	case RECPACK_FAULT:
		// Of the figures, those the fault has.
		entry.fault = event.fault;
		switch (event.fault) {
		case RECPACK_BAD_CHECKSUM:
		case RECPACK_BAD_HEADER_CHECKSUM:
		case RECPACK_TEXT_HEX:
			entry.expected = event.expected;
			entry.found = event.found;
			break;
		case RECPACK_NOT_RECORD_IMAGE:
		case RECPACK_BAD_RECORD_MARK:
		case RECPACK_BAD_END_RECORD:
			entry.found = event.found;
			break;
		case RECPACK_OUTSIDE_WINDOW:
			entry.address = event.address;
			break;
		default:
			break;
		}
		break;
	default:
		break;
	}
	return entry;
}

// Feeds image in blocks of split bytes (the last may be shorter), each
// block until it is taken, then says the input has ended; stops at a fault
// or at the end of input. With split 0, a byte a call through the byte
// entry. Checks on the way what holds for every event: that a call of
// nothing changes nothing, and that a fault stays.
static std::vector<logged> replay(const bytes &image, std::size_t split, payload_mode mode,
    window allowed = {})
{
	unsigned char record_buffer[RECPACK_PAYLOAD_LIMIT];
	recpack_decoder decoder;
	recpack_begin(&decoder, mode == checked_first ? record_buffer : nullptr);
	if (allowed.set)
		recpack_window(&decoder, allowed.first, allowed.last);
	const bool bytewise = split == 0;

	std::vector<logged> log;
	bytes pending;                 // payload of the record being read
	unsigned pending_address = 0;
	std::size_t pos = 0;
	auto fault_stays = [&](const recpack_event &event) {
		recpack_event again;
		std::memset(&again, 0x5A, sizeof again);
		recpack_event_kind kind = image.size() > pos
		    ? recpack_decode(&decoder, image.data() + pos, 1, &again)
		    : recpack_finish(&decoder, &again);
		EXPECT_EQ(kind, RECPACK_FAULT);
		EXPECT_EQ(again.used, 0u);
		EXPECT_EQ(entry_of(kind, again), entry_of(RECPACK_FAULT, event));
	};
	while (pos < image.size()) {
		std::size_t size = bytewise ? 1 : std::min(split, image.size() - pos);
		const unsigned char *block = image.data() + pos;
		// Nothing arrived: nothing changes.
		recpack_decoder before = decoder;
		recpack_event event;
		EXPECT_EQ(recpack_decode(&decoder, block, 0, &event), RECPACK_NEED_INPUT);
		EXPECT_EQ(event.used, 0u);
		EXPECT_TRUE(same_state(decoder, before));
		do {
			std::memset(&event, 0xA5, sizeof event);
			recpack_event_kind kind = bytewise
			    ? recpack_decode_byte(&decoder, *block, &event)
			    : recpack_decode(&decoder, block, static_cast<unsigned>(size), &event);
			if (event.used > size || (event.used == 0 && kind != RECPACK_FAULT)) {
				ADD_FAILURE() << "took " << event.used << " of " << size << " bytes";
				return log;
			}
			switch (kind) {
			case RECPACK_NEED_INPUT:
				EXPECT_EQ(event.used, size);
				break;
			case RECPACK_PAYLOAD:
				EXPECT_EQ(mode, as_it_arrives);
				EXPECT_GE(event.length, 1u);
				if (bytewise) {
					// A copy of the byte, in the decoder.
					EXPECT_EQ(event.payload, &decoder.byte);
					EXPECT_EQ(event.length, 1u);
					EXPECT_EQ(*event.payload, *block);
				} else {
					// The bytes, in the block, up to where the call stopped.
					EXPECT_EQ(event.payload, block + event.used - event.length);
				}
				if (pending.empty())
					pending_address = event.address;
				else
					EXPECT_EQ(event.address, (pending_address + pending.size()) & 0xFFFF);
				pending.insert(pending.end(), event.payload, event.payload + event.length);
				break;
			case RECPACK_CHECKED: {
				logged entry = entry_of(kind, event);
				entry.address = event.address;
				if (mode == checked_first) {
					EXPECT_EQ(event.payload, record_buffer);
					entry.payload.assign(event.payload, event.payload + event.length);
				} else {
					EXPECT_EQ(event.payload, nullptr);
					EXPECT_EQ(event.address, pending_address);
					EXPECT_EQ(event.length, pending.size());
					entry.payload = pending;
				}
				pending.clear();
				log.push_back(entry);
				break;
			}
			case RECPACK_FAULT:
				log.push_back(entry_of(kind, event));
				pos += event.used;
				fault_stays(event);
				return log;
			default:
				log.push_back(entry_of(kind, event));
				break;
			}
			block += event.used;
			size -= event.used;
			pos += event.used;
		} while (size != 0);
	}
	recpack_event event;
	std::memset(&event, 0xA5, sizeof event);
	recpack_event_kind kind = recpack_finish(&decoder, &event);
	EXPECT_EQ(event.used, 0u);
	log.push_back(entry_of(kind, event));
	if (kind == RECPACK_FAULT) {
		fault_stays(event);
	} else {
		// The end again: the same.
		recpack_event again;
		EXPECT_EQ(recpack_finish(&decoder, &again), RECPACK_COMPLETE);
		EXPECT_EQ(entry_of(RECPACK_COMPLETE, again), log.back());
	}
	return log;
}

// The byte entry (0), then every split from 1 byte to the whole image; past
// a few KiB, every split up to two records' length and a spread of larger
// ones.
static std::vector<std::size_t> split_sizes(std::size_t size)
{
	std::vector<std::size_t> splits = {0};
	std::size_t every = size <= 4096 ? size : 1024;
	for (std::size_t split = 1; split <= every; split++)
		splits.push_back(split);
	for (std::size_t split = every + 1; split < size; split += 257)
		splits.push_back(split);
	splits.push_back(std::max<std::size_t>(size, 1));
	return splits;
}

static logged fault_at(recpack_fault fault, unsigned long offset, unsigned expected = 0,
    unsigned found = 0)
{
	logged l(RECPACK_FAULT);
	l.offset = offset;
	l.fault = fault;
	l.expected = expected;
	l.found = found;
	return l;
}

static logged complete_at(unsigned long offset, unsigned start_address, unsigned long count)
{
	logged l(RECPACK_COMPLETE);
	l.offset = offset;
	l.address = start_address;
	l.count = count;
	return l;
}

static logged outside_at(unsigned long offset, unsigned first_outside)
{
	logged l = fault_at(RECPACK_OUTSIDE_WINDOW, offset);
	l.address = first_outside;
	return l;
}

struct whole_case {
	std::string name;
	std::int32_t start_address;
	bytes payload;
};

static std::vector<whole_case> whole_images()
{
	bytes framing = {0x3A, 0x0A, 0x00, 0x3A, 0x00, 0x00, 0x3A};
	return {
	    {"empty image", 0, {}},
	    {"three bytes", 0xC000, {0x01, 0x02, 0x03}},
	    {"bytes that look like framing", 0x1234, framing},
	    {"one full record", 0, random_bytes(255, 1)},
	    {"256 bytes", 0x8000, random_bytes(256, 2)},
	    {"past the top of the address range", 0xFF00, random_bytes(1000, 3)},
	    {"255 bytes of FF", 0, bytes(255, 0xFF)},
	    {"64 KiB", 0x0000, random_bytes(65536, 4)},
	};
}

static void expect_same_at_every_split(const bytes &image, const std::vector<logged> &expected,
    window allowed = {})
{
	for (payload_mode mode : {as_it_arrives, checked_first}) {
		for (std::size_t split : split_sizes(image.size())) {
			SCOPED_TRACE("split " + std::to_string(split) +
			    (mode == as_it_arrives ? ", as it arrives" : ", checked first"));
			std::vector<logged> log = replay(image, split, mode, allowed);
			ASSERT_EQ(log, expected);
		}
	}
}

TEST(recpack_decode, gives_the_same_events_at_every_split_of_a_whole_image)
{
	for (const whole_case &c : whole_images()) {
		SCOPED_TRACE(c.name);
		bytes image = encoded(c.start_address, c.payload);
		// What the image holds, record by record.
		std::vector<logged> expected;
		logged start(RECPACK_ADDRESS);
		start.address = static_cast<unsigned>(c.start_address) & 0xFFFF;
		expected.push_back(start);
		unsigned long offset = 4;
		for (std::size_t pos = 0; pos < c.payload.size(); pos += 255) {
			std::size_t length = std::min<std::size_t>(255, c.payload.size() - pos);
			logged record(RECPACK_CHECKED);
			record.offset = offset;
			record.address = (start.address + pos) & 0xFFFF;
			record.payload.assign(c.payload.begin() + pos, c.payload.begin() + pos + length);
			expected.push_back(record);
			offset += length + 3;
		}
		// At the end record, and again at the end of input.
		logged complete = complete_at(offset, start.address, c.payload.size());
		expected.push_back(complete);
		expected.push_back(complete);
		expect_same_at_every_split(image, expected);
	}
}

TEST(recpack_decode, finds_the_same_fault_at_every_split_of_a_damaged_image)
{
	for (const damaged_image &c : damaged_images()) {
		SCOPED_TRACE(c.what);
		std::vector<logged> whole = replay(c.image, std::max<std::size_t>(c.image.size(), 1),
		    as_it_arrives);
		ASSERT_FALSE(whole.empty());
		EXPECT_EQ(whole.back(),
		    fault_at(c.fault, c.offset, c.expected.value_or(0), c.found.value_or(0)));
		expect_same_at_every_split(c.image, whole);
	}
}

TEST(recpack_decode, takes_short_records_anywhere_and_counts_each)
{
	const bytes image = {0x3A, 0x00, 0x10, 0xF0, 0x3A, 0x01, 0xAA, 0x55, 0x3A, 0x02,
	    0x01, 0x02, 0xFB, 0x3A, 0x00, 0x00};
	std::vector<logged> log = replay(image, 1, as_it_arrives);
	ASSERT_EQ(log.size(), 5u);
	EXPECT_EQ(log[1].address, 0x0010u);
	EXPECT_EQ(log[1].payload, bytes{0xAA});
	EXPECT_EQ(log[2].address, 0x0011u);
	EXPECT_EQ(log[2].offset, 8u);
	EXPECT_EQ(log[2].payload, (bytes{0x01, 0x02}));
	EXPECT_EQ(log[3], complete_at(13, 0x0010, 3));
	expect_same_at_every_split(image, log);
}

// Checked first, a record whose checksum fails is never handed over; as it
// arrives, its bytes came, and the fault says they are not to be used.
TEST(recpack_decode, hands_over_no_record_whose_checksum_fails_when_checked_first)
{
	const bytes image = {0x3A, 0x20, 0x00, 0xE0, 0x3A, 0x02, 0x11, 0x22, 0xCB,
	    0x3A, 0x02, 0x33, 0x44, 0x00, 0x3A, 0x00, 0x00};
	for (payload_mode mode : {as_it_arrives, checked_first}) {
		SCOPED_TRACE(mode);
		unsigned char record_buffer[RECPACK_PAYLOAD_LIMIT];
		recpack_decoder decoder;
		recpack_begin(&decoder, mode == checked_first ? record_buffer : nullptr);
		bytes seen;
		recpack_event event;
		const unsigned char *p = image.data();
		std::size_t size = image.size();
		recpack_event_kind kind;
		do {
			kind = recpack_decode(&decoder, p, static_cast<unsigned>(size), &event);
			if (kind == RECPACK_PAYLOAD || (kind == RECPACK_CHECKED && event.payload))
				seen.insert(seen.end(), event.payload, event.payload + event.length);
			p += event.used;
			size -= event.used;
		} while (kind != RECPACK_FAULT && size != 0);
		ASSERT_EQ(kind, RECPACK_FAULT);
		EXPECT_EQ(event.fault, RECPACK_BAD_CHECKSUM);
		EXPECT_EQ(event.offset, 9u);
		EXPECT_EQ(event.expected, 0x87u);
		EXPECT_EQ(event.found, 0x00u);
		EXPECT_EQ(p, image.data() + 14) << "stops at the checksum";
		EXPECT_EQ(seen, mode == checked_first ? (bytes{0x11, 0x22})
						      : (bytes{0x11, 0x22, 0x33, 0x44}));
	}
}

TEST(recpack_decode, starts_again_after_a_fault)
{
	const bytes bad = {0x3A, 0x00, 0x00, 0x01};
	const bytes good = encoded(0x4000, {0x99});
	recpack_decoder decoder;
	recpack_event event;
	recpack_begin(&decoder, nullptr);
	EXPECT_EQ(recpack_decode(&decoder, bad.data(), 4, &event), RECPACK_FAULT);
	EXPECT_EQ(recpack_decode(&decoder, good.data(), 4, &event), RECPACK_FAULT);
	recpack_begin(&decoder, nullptr);
	EXPECT_EQ(recpack_decode(&decoder, good.data(), 4, &event), RECPACK_ADDRESS);
	EXPECT_EQ(event.address, 0x4000u);
	EXPECT_EQ(event.used, 4u);
}

// recpack_restart from wherever a decoder stands, in either payload mode,
// with a window or none: the decoder recpack_begin and recpack_window
// would have made, the same buffer and window kept.
TEST(recpack_restart, is_a_decoder_begun_again_with_its_buffer_and_window)
{
	const bytes image = concat({encoded(0x2000, random_bytes(300, 9)), {0x3A}});
	const window windows[] = {{}, {true, 0x2000, 0x20FF}, {true, 0xF000, 0x0FFF}};
	unsigned char record_buffer[RECPACK_PAYLOAD_LIMIT];
	for (payload_mode mode : {as_it_arrives, checked_first}) {
		unsigned char *buffer = mode == checked_first ? record_buffer : nullptr;
		for (const window &allowed : windows) {
			recpack_decoder fresh;
			recpack_begin(&fresh, buffer);
			if (allowed.set)
				recpack_window(&fresh, allowed.first, allowed.last);
			// Every place in the image, the end of input after it too:
			// inside records, at faults, past the end record.
			for (std::size_t stop = 0; stop <= 2 * image.size(); stop++) {
				SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(allowed.first) +
				    " " + std::to_string(stop));
				recpack_decoder decoder = fresh;
				recpack_event event;
				std::size_t pos = 0, end = std::min(stop, image.size());
				while (pos < end && recpack_decode(&decoder, image.data() + pos,
				    static_cast<unsigned>(end - pos), &event) != RECPACK_FAULT)
					pos += event.used;
				if (stop > image.size())
					recpack_finish(&decoder, &event);
				recpack_restart(&decoder);
				EXPECT_EQ(std::memcmp(&decoder, &fresh, sizeof decoder), 0);
			}
		}
	}
}

// Got back in step after a fault, the loader keeps its protection: an
// image that would overwrite it is refused as before, and a good one comes
// checked first through the same buffer.
TEST(recpack_restart, keeps_the_loader_protected_after_a_fault)
{
	const bytes bad = {0x3A, 0x00, 0x00, 0x01};
	const bytes over_loader = encoded(0x0700, bytes(0x200, 0x11));
	const bytes good = encoded(0x0800, {0x99, 0x98});
	unsigned char record_buffer[RECPACK_PAYLOAD_LIMIT];
	recpack_decoder decoder;
	recpack_event event;
	recpack_begin(&decoder, record_buffer);
	recpack_window(&decoder, 0x0800, 0x9FFF);
	EXPECT_EQ(recpack_decode(&decoder, bad.data(), 4, &event), RECPACK_FAULT);
	recpack_restart(&decoder);
	EXPECT_EQ(recpack_decode(&decoder, over_loader.data(), 4, &event), RECPACK_ADDRESS);
	EXPECT_EQ(recpack_decode(&decoder, over_loader.data() + 4, 2, &event), RECPACK_FAULT);
	EXPECT_EQ(event.fault, RECPACK_OUTSIDE_WINDOW);
	EXPECT_EQ(event.address, 0x0700u);
	recpack_restart(&decoder);
	EXPECT_EQ(recpack_decode(&decoder, good.data(), static_cast<unsigned>(good.size()), &event),
	    RECPACK_ADDRESS);
	std::size_t pos = event.used;
	EXPECT_EQ(recpack_decode(&decoder, good.data() + pos, static_cast<unsigned>(good.size() - pos),
	    &event), RECPACK_CHECKED);
	EXPECT_EQ(event.payload, record_buffer);
	EXPECT_EQ(event.address, 0x0800u);
	EXPECT_EQ(bytes(event.payload, event.payload + event.length), (bytes{0x99, 0x98}));
	pos += event.used;
	EXPECT_EQ(recpack_decode(&decoder, good.data() + pos, static_cast<unsigned>(good.size() - pos),
	    &event), RECPACK_COMPLETE);
	// recpack_begin, as ever, lets go of both.
	recpack_begin(&decoder, nullptr);
	EXPECT_EQ(decoder.buffer, nullptr);
	EXPECT_EQ(decoder.window_size, 0u);
	EXPECT_EQ(decoder.window_first, 0u);
}

// The end of input, told at each byte of an image: what it lacked there.
TEST(recpack_decode, tells_an_input_that_stopped_short)
{
	const bytes image = encoded(0x0300, {0x01, 0x02});
	const struct {
		std::size_t length;
		recpack_fault fault;
		unsigned long offset;
	} cases[] = {
	    {0, RECPACK_EMPTY_INPUT, 0}, {1, RECPACK_CUT_SHORT, 0}, {3, RECPACK_CUT_SHORT, 0},
	    {4, RECPACK_MISSING_END_RECORD, 4}, {5, RECPACK_CUT_SHORT, 4},
	    {6, RECPACK_CUT_SHORT, 4}, {8, RECPACK_CUT_SHORT, 4},
	    {9, RECPACK_MISSING_END_RECORD, 9}, {10, RECPACK_CUT_SHORT, 9},
	    {11, RECPACK_CUT_SHORT, 9}, {12, RECPACK_NO_FAULT, 9},
	};
	ASSERT_EQ(image.size(), 12u);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.length);
		bytes cut(image.begin(), image.begin() + c.length);
		std::vector<logged> log = replay(cut, 1, as_it_arrives);
		ASSERT_FALSE(log.empty());
		if (c.fault == RECPACK_NO_FAULT)
			EXPECT_EQ(log.back(), complete_at(c.offset, 0x0300, 2));
		else
			EXPECT_EQ(log.back(), fault_at(c.fault, c.offset));
	}
}

// The byte entry and a block of one byte, side by side on the same bytes:
// the same events with the same members, and the same state after each.
TEST(recpack_decode_byte, does_what_a_block_of_one_byte_does)
{
	std::vector<bytes> images = {encoded(0xFF80, random_bytes(700, 5)),
	    encoded(0, {}), concat({encoded(0x10, {1, 2}), {0x3A}})};
	for (const damaged_image &c : damaged_images())
		if (c.image.size() < 5000)
			images.push_back(c.image);
	for (const bytes &image : images)
		for (payload_mode mode : {as_it_arrives, checked_first}) {
			SCOPED_TRACE(testing::PrintToString(image.size()) + " bytes, mode " +
			    std::to_string(mode));
			unsigned char buffers[2][RECPACK_PAYLOAD_LIMIT];
			recpack_decoder byte_entry, block_entry;
			recpack_begin(&byte_entry, mode == checked_first ? buffers[0] : nullptr);
			recpack_begin(&block_entry, mode == checked_first ? buffers[1] : nullptr);
			for (std::size_t pos = 0; pos <= image.size(); pos++) {
				// One byte more than the image: after its end, or after a fault.
				unsigned char byte = pos < image.size() ? image[pos] : 0x3A;
				recpack_event a, b;
				std::memset(&a, 0xA5, sizeof a);
				std::memset(&b, 0xA5, sizeof b);
				recpack_event_kind kind = recpack_decode_byte(&byte_entry, byte, &a);
				ASSERT_EQ(kind, recpack_decode(&block_entry, &byte, 1, &b)) << pos;
				EXPECT_EQ(a.used, b.used) << pos;
				EXPECT_EQ(a.used, kind == RECPACK_FAULT && b.used == 0 ? 0u : 1u) << pos;
				EXPECT_EQ(entry_of(kind, a), entry_of(kind, b)) << pos;
				if (kind == RECPACK_PAYLOAD || kind == RECPACK_CHECKED) {
					EXPECT_EQ(a.address, b.address) << pos;
					EXPECT_EQ(a.length, b.length) << pos;
				}
				if (kind == RECPACK_PAYLOAD) {
					EXPECT_EQ(*a.payload, byte) << pos;
				}
				if (kind == RECPACK_CHECKED) {
					EXPECT_EQ(bytes(a.payload, a.payload + (a.payload ? a.length : 0)),
					    bytes(b.payload, b.payload + (b.payload ? b.length : 0)))
					    << pos;
				}
				EXPECT_EQ(std::memcmp(&byte_entry, &block_entry,
				    offsetof(recpack_decoder, buffer)), 0) << pos;
				EXPECT_EQ(std::memcmp(&byte_entry.address, &block_entry.address,
				    offsetof(recpack_decoder, byte) - offsetof(recpack_decoder, address)), 0)
				    << pos;
			}
		}
}

// A payload event's copy of its byte lasts until the next call: a loader
// may keep the pointer that long, but not longer.
TEST(recpack_decode_byte, hands_over_a_copy_of_each_payload_byte)
{
	const bytes image = encoded(0x2000, {0x11, 0x22, 0x33});
	recpack_decoder decoder;
	recpack_begin(&decoder, nullptr);
	bytes seen;
	for (unsigned char byte : image) {
		recpack_event event;
		if (recpack_decode_byte(&decoder, byte, &event) == RECPACK_PAYLOAD) {
			unsigned char copy = byte;
			byte = 0;  // the caller's byte is gone: the copy is not
			ASSERT_EQ(event.length, 1u);
			EXPECT_EQ(*event.payload, copy);
			seen.push_back(*event.payload);
			EXPECT_EQ(event.address, 0x2000u + seen.size() - 1);
			EXPECT_EQ(event.offset, 4u);
		}
	}
	EXPECT_EQ(seen, (bytes{0x11, 0x22, 0x33}));
}

struct window_case {
	std::string name;
	std::int32_t start_address;
	std::size_t payload_size;
	window allowed;
	logged last;  // how the replay ends
};

// 64 KiB of zeros from 0, cut into records of 255: the record at offset
// 4 + 258 n holds the addresses from 255 n on.
static std::vector<window_case> window_cases()
{
	auto whole = [](std::int32_t start, std::size_t size) {
		std::size_t records = (size + 254) / 255;
		return complete_at(4 + size + 3 * records, static_cast<unsigned>(start) & 0xFFFF,
		    size);
	};
	return {
	    {"every address, from begin", 0x1234, 1000, {}, whole(0x1234, 1000)},
	    {"every address, given", 0x1234, 1000, {true, 0x0000, 0xFFFF}, whole(0x1234, 1000)},
	    {"every address, by last just below first", 0x1234, 1000, {true, 0x8000, 0x7FFF},
		whole(0x1234, 1000)},
	    {"the image exactly", 0x1234, 1000, {true, 0x1234, 0x1234 + 999},
		whole(0x1234, 1000)},
	    {"one byte short at the top", 0x1234, 1000, {true, 0x1234, 0x1234 + 998},
		outside_at(4 + 3 * 258, 0x1234 + 999)},
	    {"one byte short at the bottom", 0x1234, 1000, {true, 0x1235, 0x1234 + 999},
		outside_at(4, 0x1234)},
	    {"a record's last byte outside", 0x0000, 600, {true, 0x0000, 0x01FC},
		outside_at(4 + 258, 0x01FD)},
	    {"a record's first byte outside", 0x0000, 600, {true, 0x0000, 0x00FE},
		outside_at(4 + 258, 0x00FF)},
	    {"below the window", 0x0100, 10, {true, 0x0200, 0x0300}, outside_at(4, 0x0100)},
	    {"above the window", 0x0400, 10, {true, 0x0200, 0x0300}, outside_at(4, 0x0400)},
	    {"a single address", 0x4000, 1, {true, 0x4000, 0x4000}, whole(0x4000, 1)},
	    {"two bytes, a single address", 0x4000, 2, {true, 0x4000, 0x4000},
		outside_at(4, 0x4001)},
	    // Past FFFF the addresses go round, and so may the window.
	    {"past FFFF, window round too", 0xFF00, 1000, {true, 0xFF00, 0x02E7},
		whole(0xFF00, 1000)},
	    {"past FFFF, window round, a byte short", 0xFF00, 1000, {true, 0xFF00, 0x02E6},
		outside_at(4 + 3 * 258, 0x02E7)},
	    {"past FFFF, window stopping at FFFF", 0xFF00, 1000, {true, 0xFF00, 0xFFFF},
		outside_at(4 + 258, 0x0000)},
	    {"past FFFF in one record", 0xFFF0, 100, {true, 0xFFF0, 0xFFFF},
		outside_at(4, 0x0000)},
	    {"a window round FFFF, the image below it", 0x1000, 10, {true, 0xF000, 0x0FFF},
		outside_at(4, 0x1000)},
	    {"a window round FFFF, the image in its low part", 0x0000, 4096, {true, 0xF000, 0x0FFF},
		whole(0x0000, 4096)},
	    {"a window round FFFF, the image running out of its low part", 0x0800, 4096,
		{true, 0xF000, 0x0FFF}, outside_at(4 + 8 * 258, 0x1000)},
	    {"the window's first address, past 16 bits", 0x1234, 1000,
		{true, 0x31234, 0x1234 + 999}, whole(0x1234, 1000)},
	};
}

TEST(recpack_window, refuses_a_record_that_would_land_outside_before_any_byte_of_it)
{
	for (const window_case &c : window_cases()) {
		SCOPED_TRACE(c.name);
		bytes image = encoded(c.start_address, bytes(c.payload_size, 0x00));
		std::vector<logged> log = replay(image, image.size(), as_it_arrives, c.allowed);
		ASSERT_FALSE(log.empty());
		logged last = c.last.kind == RECPACK_COMPLETE ? log[log.size() - 2] : log.back();
		EXPECT_EQ(last, c.last);
		if (c.last.kind == RECPACK_FAULT) {
			// No byte of the record came: every record checked ends
			// before the faulty one.
			for (const logged &l : log) {
				if (l.kind == RECPACK_CHECKED) {
					EXPECT_LT(l.offset, c.last.offset);
				}
			}
			// Found at the record's length byte.
			recpack_decoder decoder;
			recpack_event event;
			recpack_begin(&decoder, nullptr);
			recpack_window(&decoder, c.allowed.first, c.allowed.last);
			std::size_t pos = 0;
			while (recpack_decode(&decoder, image.data() + pos,
			    static_cast<unsigned>(image.size() - pos), &event) != RECPACK_FAULT)
				pos += event.used;
			EXPECT_EQ(pos + event.used, c.last.offset + 2);
		}
		expect_same_at_every_split(image, log, c.allowed);
	}
}

// 65535 bytes from 0, then a record at FFFF: over the capacity with 2
// bytes, outside a window that stops at FFFE with 1 or 2.
TEST(recpack_window, lets_the_capacity_fault_win)
{
	const bytes below_top = zero_records(256, 255);
	const bytes two_more = concat({below_top, {0x3A, 0x02, 0x00, 0x00, 0xFE, 0x3A, 0x00, 0x00}});
	const bytes one_more = concat({below_top, {0x3A, 0x01, 0x00, 0xFF, 0x3A, 0x00, 0x00}});
	const window below_ffff = {true, 0x0000, 0xFFFE};
	EXPECT_EQ(replay(two_more, 4096, as_it_arrives, below_ffff).back(),
	    fault_at(RECPACK_OVER_CAPACITY, 66310));
	EXPECT_EQ(replay(two_more, 4096, as_it_arrives).back(),
	    fault_at(RECPACK_OVER_CAPACITY, 66310));
	EXPECT_EQ(replay(one_more, 4096, as_it_arrives, below_ffff).back(),
	    outside_at(66310, 0xFFFF));
	EXPECT_EQ(replay(one_more, 4096, checked_first).back(), complete_at(66314, 0, 65536));
}

// Zero bytes are a decoder begun without a buffer; any bytes at all are a
// decoder that reads no table out of bounds (under AddressSanitizer), takes
// no more than it is given, and keeps a fault it comes to.
TEST(recpack_decoder, zero_bytes_are_a_begun_decoder_and_no_bytes_lead_astray)
{
	recpack_decoder zeroed, begun;
	std::memset(&zeroed, 0, sizeof zeroed);
	std::memset(&begun, 0xFF, sizeof begun);
	recpack_begin(&begun, nullptr);
	EXPECT_EQ(std::memcmp(&zeroed, &begun, sizeof zeroed), 0);

	std::mt19937 random(7);
	const bytes image = encoded(0x0100, random_bytes(600, 6));
	for (int i = 0; i < 20000; i++) {
		recpack_decoder decoder;
		auto *raw = reinterpret_cast<unsigned char *>(&decoder);
		for (std::size_t b = 0; b < sizeof decoder; b++)
			raw[b] = static_cast<unsigned char>(random());
		decoder.buffer = nullptr;  // a buffer of its own would be anywhere
		std::size_t pos = random() % image.size();
		std::size_t size = random() % 300;
		bool faulted = false;
		for (int call = 0; call < 8; call++) {
			recpack_event event;
			std::size_t block = std::min(size, image.size() - pos);
			recpack_event_kind kind = call == 7 ? recpack_finish(&decoder, &event)
			    : (call & 1) ? recpack_decode_byte(&decoder, image[pos % image.size()], &event)
			    : recpack_decode(&decoder, image.data() + pos, static_cast<unsigned>(block),
				  &event);
			ASSERT_LE(kind, RECPACK_FAULT);
			ASSERT_LE(event.used, (call & 1) ? 1u : block);
			// Always on: a byte or more taken of what was given.
			if (kind != RECPACK_FAULT && call != 7 && block != 0) {
				ASSERT_GE(event.used, 1u);
			}
			if (faulted) {
				ASSERT_EQ(kind, RECPACK_FAULT);
			}
			faulted = kind == RECPACK_FAULT;
			pos = (pos + event.used) % image.size();
		}
	}
}

// A copy of the decoder is a decoder of its own: one taken before a record
// decodes that record again, as a loader asks for a record once more.
TEST(recpack_decoder, a_copy_goes_on_from_where_it_was_taken)
{
	const bytes image = encoded(0x0300, random_bytes(600, 8));
	recpack_decoder decoder;
	recpack_event event;
	recpack_begin(&decoder, nullptr);
	ASSERT_EQ(recpack_decode(&decoder, image.data(), 4, &event), RECPACK_ADDRESS);
	recpack_decoder before_record = decoder;
	// The first record damaged: the fault, in the original.
	bytes damaged(image.begin() + 4, image.begin() + 4 + 258);
	damaged[100] ^= 1;
	std::size_t pos = 0;
	recpack_event_kind kind;
	do {
		kind = recpack_decode(&decoder, damaged.data() + pos,
		    static_cast<unsigned>(damaged.size() - pos), &event);
		pos += event.used;
	} while (kind != RECPACK_FAULT && pos < damaged.size());
	ASSERT_EQ(kind, RECPACK_FAULT);
	EXPECT_EQ(event.fault, RECPACK_BAD_CHECKSUM);
	// Sent again, to the copy: it holds, and the rest follows.
	decoder = before_record;
	pos = 4;
	bytes payload;
	do {
		kind = recpack_decode(&decoder, image.data() + pos,
		    static_cast<unsigned>(image.size() - pos), &event);
		if (kind == RECPACK_PAYLOAD)
			payload.insert(payload.end(), event.payload, event.payload + event.length);
		pos += event.used;
	} while (kind != RECPACK_FAULT && pos < image.size());
	EXPECT_EQ(kind, RECPACK_COMPLETE);
	EXPECT_EQ(recpack_finish(&decoder, &event), RECPACK_COMPLETE);
	EXPECT_EQ(event.address, 0x0300u);
	EXPECT_EQ(event.count, 600u);
	EXPECT_EQ(payload, random_bytes(600, 8));
}

TEST(recpack_version, is_the_project_version)
{
	EXPECT_EQ(std::to_string(RECPACK_VERSION_MAJOR) + "." + std::to_string(RECPACK_VERSION_MINOR) +
	    "." + std::to_string(RECPACK_VERSION_PATCH), PROJECT_VERSION);
}

TEST(recpack_fault_text, gives_each_fault_its_own_words)
{
	int last = RECPACK_NO_FAULT;
	for (const fault_words &f : every_fault) {
		EXPECT_STREQ(recpack_fault_text(f.fault), f.words);
		last = std::max(last, static_cast<int>(f.fault));
	}
	EXPECT_EQ(last, RECPACK_TEXT_HEX) << "a fault without its words in every_fault";
	// The values C++ lets the enumeration hold; C lets it hold any int,
	// which the same test covers.
	for (int unknown : {last + 1, 15})
		EXPECT_STREQ(recpack_fault_text(static_cast<recpack_fault>(unknown)), "unknown fault")
		    << unknown;
}

TEST(recpack_put, writes_exact_records)
{
	unsigned char out[RECPACK_DATA_RECORD_MAX + 1];
	auto written = [&](unsigned count) { return bytes(out, out + count); };

	const struct {
		unsigned start_address;
		bytes expected;
	} headers[] = {
	    {0x0000, {0x3A, 0x00, 0x00, 0x00}}, {0xC000, {0x3A, 0xC0, 0x00, 0x40}},
	    {0xFFFF, {0x3A, 0xFF, 0xFF, 0x02}}, {0x12345, {0x3A, 0x23, 0x45, 0x98}},
	};
	for (const auto &h : headers)
		EXPECT_EQ(written(recpack_put_header(out, h.start_address)), h.expected) << h.start_address;

	const struct {
		const char *name;
		bytes payload;
		bytes expected;
	} records[] = {
	    {"three bytes", {0x01, 0x02, 0x03}, {0x3A, 0x03, 0x01, 0x02, 0x03, 0xF7}},
	    {"one zero byte", {0x00}, {0x3A, 0x01, 0x00, 0xFF}},
	    {"framing bytes", {0x3A, 0x0A, 0x00}, {0x3A, 0x03, 0x3A, 0x0A, 0x00, 0xB9}},
	    {"255 bytes of FF", bytes(255, 0xFF), concat({{0x3A, 0xFF}, bytes(255, 0xFF), {0x00}})},
	    {"255 zero bytes", bytes(255, 0x00), concat({{0x3A, 0xFF}, bytes(255, 0x00), {0x01}})},
	};
	for (const auto &r : records) {
		std::memset(out, 0xEE, sizeof out);
		unsigned count = recpack_put_data(out, r.payload.data(),
		    static_cast<unsigned>(r.payload.size()));
		EXPECT_EQ(written(count), r.expected) << r.name;
		EXPECT_EQ(out[count], 0xEE) << r.name << ": wrote past the record";
	}

	// A length no data record can have writes nothing.
	const bytes many(256, 0x01);
	for (unsigned length : {0u, 256u}) {
		std::memset(out, 0xEE, sizeof out);
		EXPECT_EQ(recpack_put_data(out, many.data(), length), 0u) << length;
		EXPECT_EQ(written(sizeof out), bytes(sizeof out, 0xEE)) << length;
	}

	EXPECT_EQ(written(recpack_put_end(out)), (bytes{0x3A, 0x00, 0x00}));
}

// The library's records, one after another, are the image recpack writes.
TEST(recpack_put, writes_the_image_recpack_writes)
{
	for (std::size_t size : {0, 1, 255, 256, 1000, 65536}) {
		SCOPED_TRACE(size);
		bytes payload = random_bytes(size, static_cast<unsigned>(size) + 10);
		bytes image(4 + size + 3 * ((size + 254) / 255) + 3);
		unsigned char *out = image.data();
		out += recpack_put_header(out, 0xBEEF);
		for (std::size_t pos = 0; pos < size; pos += 255)
			out += recpack_put_data(out, payload.data() + pos,
			    static_cast<unsigned>(std::min<std::size_t>(255, size - pos)));
		out += recpack_put_end(out);
		ASSERT_EQ(out, image.data() + image.size());
		EXPECT_EQ(image, encoded(0xBEEF, payload));
	}
}

// Without cc65 and sim65 the 6502 checks are listed all the same, and skip.
#ifndef CORE_6502_CHECK
#define CORE_6502_SIM65 ""
#define CORE_6502_CHECK ""
#define DECODE_6502_CHECK ""
#endif

// The 6502 core (lib/6502) on the images above, under sim65: core_check
// feeds it and this decoder, built for the 6502, the same bytes a byte a
// call and in blocks, the whole image (as much as 16 KiB of it) and
// smaller ones, and tells whether every event was the same. So does
// decode_check for the library's decoder in assembly (recpack_decode.s),
// against the C one, with and without a record buffer, in blocks of many
// sizes. The last event each prints must be the one this decoder gives
// here.
struct checker_6502 {
	const char *name;
	const char *program;
	std::vector<const char *> modes;
};

static const checker_6502 checkers_6502[] = {
	{"core", CORE_6502_CHECK,
	    {"bytes", "blocks 16384", "blocks 1", "blocks 5", "blocks 255", "blocks 256"}},
	{"decoder", DECODE_6502_CHECK,
	    {"bytes", "blocks 1", "blocks 2", "blocks 3", "blocks 7", "blocks 64", "blocks 254",
		"blocks 255", "blocks 256", "blocks 257", "blocks 300", "blocks 1000",
		"blocks 16384"}},
};

class core_6502 : public scratch_dir, public ::testing::WithParamInterface<std::size_t> {
protected:
	void SetUp() override
	{
		if (!*checkers_6502[GetParam()].program)
			GTEST_SKIP() << "no cc65 with sim65 (Debian: cc65): the 6502 checks are not built";
		scratch_dir::SetUp();
	}

	// This decoder's last event, in core_check's words.
	static std::string last_event(const bytes &image, const window &allowed)
	{
		recpack_decoder decoder;
		recpack_event event;
		recpack_begin(&decoder, nullptr);
		if (allowed.set)
			recpack_window(&decoder, allowed.first, allowed.last);
		std::size_t pos = 0;
		recpack_event_kind kind = RECPACK_NEED_INPUT;
		while (pos < image.size() && kind != RECPACK_FAULT) {
			kind = recpack_decode(&decoder, image.data() + pos,
			    static_cast<unsigned>(image.size() - pos), &event);
			pos += event.used;
		}
		char line[80];
		if (recpack_finish(&decoder, &event) == RECPACK_COMPLETE) {
			std::snprintf(line, sizeof line, "complete, start %04X, %lu bytes\n",
			    event.address, event.count);
			return line;
		}
		std::string words = "fault " + std::to_string(event.fault) + " at offset " +
		    std::to_string(event.offset);
		if (event.fault == RECPACK_BAD_CHECKSUM || event.fault == RECPACK_BAD_HEADER_CHECKSUM ||
		    event.fault == RECPACK_TEXT_HEX) {
			std::snprintf(line, sizeof line, ", expected %02X", event.expected);
			words += line;
		}
		std::snprintf(line, sizeof line, ", found %02X\n", event.found);
		return words + line;
	}

	void expect_same(const bytes &image, const window &allowed = {}) const
	{
		write_file("in.rec", image);
		std::string window_words = allowed.set ?
		    " " + std::to_string(allowed.first) + " " + std::to_string(allowed.last) : "";
		std::string last = last_event(image, allowed);
		const checker_6502 &checker = checkers_6502[GetParam()];
		for (const char *mode : checker.modes) {
			SCOPED_TRACE(mode);
			program_run checked = run_shell(shell_quoted(CORE_6502_SIM65) + " " +
			    shell_quoted(checker.program) + " " + mode + window_words + " <in.rec");
			std::string out = text_of(checked.out);
			EXPECT_EQ(checked.status, 0) << out;
			EXPECT_EQ(out.substr(0, out.find('\n') + 1), last);
			EXPECT_NE(out.find(" events the same\n"), std::string::npos) << out;
		}
	}
};

TEST_P(core_6502, gives_this_decoders_events_on_every_image)
{
	std::size_t n = 0;
	for (const auto &c : damaged_images()) {
		SCOPED_TRACE("damaged image " + std::to_string(n++));
		expect_same(c.image);
	}
	for (const whole_case &c : whole_images()) {
		SCOPED_TRACE(c.name);
		expect_same(encoded(c.start_address, c.payload));
	}
}

TEST_P(core_6502, keeps_to_the_window_as_this_decoder_does)
{
	for (const window_case &c : window_cases()) {
		SCOPED_TRACE(c.name);
		expect_same(encoded(c.start_address, bytes(c.payload_size, 0x00)), c.allowed);
	}
	// The capacity fault wins over the window's.
	const bytes below_top = zero_records(256, 255);
	const window below_ffff = {true, 0x0000, 0xFFFE};
	expect_same(concat({below_top, {0x3A, 0x02, 0x00, 0x00, 0xFE, 0x3A, 0x00, 0x00}}), below_ffff);
	expect_same(concat({below_top, {0x3A, 0x01, 0x00, 0xFF, 0x3A, 0x00, 0x00}}), below_ffff);
}

INSTANTIATE_TEST_SUITE_P(checks, core_6502,
    ::testing::Range<std::size_t>(0, sizeof checkers_6502 / sizeof checkers_6502[0]),
    [](const ::testing::TestParamInfo<std::size_t> &info) {
	    return std::string(checkers_6502[info.param].name);
    });
