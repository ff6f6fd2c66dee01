// librecpack from C++: the decoder replayed at every split of the input, in
// both ways of taking the payload, and the encoder byte for byte.
#include "recpack.h"
#include "record_image.h"
#include "encoder_support.h"
#include "damaged_images.h"
#include "test_support.h"

#include <cstdlib>
#include <cstring>

// What a replay saw, the same however the input was split and whichever
// way the payload was taken: a data record comes as one entry with all its
// bytes once its checksum held.
struct logged {
	recpack_event_kind kind;

	explicit logged(recpack_event_kind k) : kind(k) {}
	unsigned long offset = 0;
	unsigned address = 0;
	bytes payload;
	recpack_fault fault = RECPACK_NO_FAULT;
	unsigned expected = 0, found = 0;

	bool operator==(const logged &) const = default;
};

static std::ostream &operator<<(std::ostream &out, const logged &l)
{
	return out << "{kind " << l.kind << ", offset " << l.offset << ", address " << l.address
		   << ", " << l.payload.size() << " bytes, fault " << l.fault << ", expected "
		   << l.expected << ", found " << l.found << "}";
}

enum payload_mode { as_it_arrives, checked_first };

// Feeds image in blocks of split bytes (the last may be shorter), each
// block until it is taken, then says the input has ended; stops at a fault
// or at the end of input. Checks on the way what holds for every event.
static std::vector<logged> replay(const bytes &image, std::size_t split, payload_mode mode)
{
	static const unsigned char nothing[1] = {0};
	unsigned char record_buffer[RECPACK_PAYLOAD_LIMIT];
	recpack_decoder decoder;
	recpack_begin(&decoder, mode == checked_first ? record_buffer : nullptr);

	std::vector<logged> log;
	bytes pending;                 // payload of the record being read
	unsigned pending_address = 0;
	std::size_t pos = 0;
	for (;;) {
		std::size_t size = std::min(split, image.size() - pos);
		bool at_end = size == 0;
		const unsigned char *block = at_end ? nothing : image.data() + pos;
		do {
			recpack_event event;
			std::memset(&event, 0xA5, sizeof event);
			recpack_event_kind kind =
			    recpack_decode(&decoder, block, static_cast<unsigned>(size), &event);
			if (event.used > size || (event.used == 0 && !at_end && kind != RECPACK_FAULT)) {
				ADD_FAILURE() << "took " << event.used << " of " << size << " bytes";
				return log;
			}
			logged entry(kind);
			entry.offset = event.offset;
			switch (kind) {
			case RECPACK_NEED_INPUT:
				EXPECT_EQ(event.used, size);
				break;
			case RECPACK_ADDRESS:
				entry.address = event.address;
				log.push_back(entry);
				break;
			case RECPACK_PAYLOAD:
				EXPECT_EQ(mode, as_it_arrives);
				EXPECT_GE(event.length, 1u);
				// The bytes, in the block, up to where the call stopped.
				EXPECT_EQ(event.payload, block + event.used - event.length);
				if (pending.empty())
					pending_address = event.address;
				else
					EXPECT_EQ(event.address, (pending_address + pending.size()) & 0xFFFF);
				pending.insert(pending.end(), event.payload, event.payload + event.length);
				break;
			case RECPACK_CHECKED:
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
			case RECPACK_COMPLETE:
				log.push_back(entry);
				if (at_end)
					return log;
				break;
			case RECPACK_FAULT: {
				entry.fault = event.fault;
				entry.expected = event.expected;
				entry.found = event.found;
				log.push_back(entry);
				// The fault stays, whatever comes next.
				for (std::size_t more : {std::size_t(0), size - event.used}) {
					recpack_event again;
					EXPECT_EQ(recpack_decode(&decoder, block + event.used,
					    static_cast<unsigned>(more), &again), RECPACK_FAULT);
					EXPECT_EQ(again.used, 0u);
					EXPECT_EQ(again.fault, event.fault);
					EXPECT_EQ(again.offset, event.offset);
				}
				return log;
			}
			}
			block += event.used;
			size -= event.used;
			pos += event.used;
		} while (size != 0);
	}
}

// Every split from 1 byte to the whole image; past a few KiB, every split
// up to two records' length and a spread of larger ones.
static std::vector<std::size_t> split_sizes(std::size_t size)
{
	std::vector<std::size_t> splits;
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

static logged complete_at(unsigned long offset)
{
	logged l(RECPACK_COMPLETE);
	l.offset = offset;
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

static void expect_same_at_every_split(const bytes &image, const std::vector<logged> &expected)
{
	for (payload_mode mode : {as_it_arrives, checked_first}) {
		for (std::size_t split : split_sizes(image.size())) {
			SCOPED_TRACE("split " + std::to_string(split) +
			    (mode == as_it_arrives ? ", as it arrives" : ", checked first"));
			std::vector<logged> log = replay(image, split, mode);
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
		expected.push_back(complete_at(offset));
		expected.push_back(complete_at(offset));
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
	EXPECT_EQ(log[3], complete_at(13));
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
			EXPECT_EQ(log.back(), complete_at(c.offset));
		else
			EXPECT_EQ(log.back(), fault_at(c.fault, c.offset));
	}
}

TEST(recpack_fault_text, gives_each_fault_its_own_words)
{
	int last = RECPACK_NO_FAULT;
	for (const fault_words &f : every_fault) {
		EXPECT_STREQ(recpack_fault_text(f.fault), f.words);
		last = std::max(last, static_cast<int>(f.fault));
	}
	EXPECT_STREQ(recpack_fault_text(static_cast<recpack_fault>(last + 1)), "unknown fault");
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
