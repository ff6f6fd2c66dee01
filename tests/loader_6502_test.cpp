// The loader example on the 6502, under sim65: for every image, whole or
// damaged, it says what recunpack says, with the same status.
#include "test_support.h"

class loader_6502 : public scratch_dir {
protected:
	// Runs both on the image and compares: the loader prints recunpack's
	// summary, and its fault without recunpack's "recunpack: name: ".
	void expect_as_recunpack(const bytes &image) const
	{
		write_file("in.rec", image);
		program_run expected = run_tool(RECUNPACK, {"in.rec"});
		program_run loaded = run({SIM65, LOADER_6502}, path("in.rec"));
		const std::string prefix = "recunpack: in.rec: ";
		ASSERT_EQ(expected.err.rfind(prefix, 0), expected.err.empty() ? std::string::npos : 0)
		    << expected.err;
		EXPECT_EQ(loaded.status, expected.status);
		EXPECT_EQ(text_of(loaded.out), text_of(expected.out));
		EXPECT_EQ(loaded.err, expected.err.empty() ? "" : expected.err.substr(prefix.size()));
	}

	bytes packed(const char *start_address, const bytes &payload) const
	{
		write_file("payload", payload);
		EXPECT_EQ(run_tool(RECPACK, {start_address, "payload", "image"}).status, 0);
		return read_file("image");
	}
};

TEST_F(loader_6502, loads_what_recpack_wrote_as_recunpack_reads_it)
{
	const struct {
		std::size_t size;
		const char *start_address;
	} cases[] = {
	    {0, "0"}, {1, "c000"}, {255, "ffff"}, {256, "8000"}, {1000, "ff00"},
	    {4097, "1234"}, {65535, "1"}, {65536, "0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.size);
		expect_as_recunpack(packed(c.start_address,
		    random_bytes(c.size, static_cast<unsigned>(c.size) + 1)));
	}
	expect_as_recunpack({0x3A, 0x00, 0x10, 0xF0, 0x3A, 0x01, 0xAA, 0x55, 0x3A, 0x02,
	    0x01, 0x02, 0xFB, 0x3A, 0x00, 0x00});
}

// 257 records of 255 bytes and one of last bytes, zeros all.
static bytes zero_records(unsigned char last)
{
	bytes image = {0x3A, 0x00, 0x00, 0x00};
	for (int i = 0; i < 258; i++) {
		unsigned char length = i < 257 ? 255 : last;
		image.insert(image.end(), {0x3A, length});
		image.insert(image.end(), length, 0x00);
		image.push_back(static_cast<unsigned char>(-length));
	}
	return image;
}

TEST_F(loader_6502, finds_the_faults_recunpack_finds)
{
	const bytes end = {0x3A, 0x00, 0x00};
	const bytes data = {0x3A, 0x03, 0x01, 0x02, 0x03, 0xF7};
	const bytes header = {0x3A, 0xC0, 0x00, 0x40};
	bytes damaged_large = packed("0", random_bytes(2000, 9));
	damaged_large[267] ^= 0x40;  // a payload byte of the record at 262
	const bytes cases[] = {
	    {},
	    {0x00, 0xC0, 0x00, 0x40},
	    concat({{0x3A, 0xC0, 0x00, 0x41}, end}),
	    {0x3A, 0xC0, 0x00},
	    concat({header, {0x3A}}),
	    concat({header, {0x3B, 0x00, 0x00}}),
	    concat({header, {0x3A, 0x03, 0x01, 0x02, 0x03, 0xF8}, end}),
	    concat({header, data, data, {0x3A, 0x01, 0x00, 0x00}, end}),
	    concat({header, {0x3A, 0x03, 0x01, 0x02}}),
	    concat({header, data, {0x3A, 0x00}}),
	    concat({header, data}),
	    concat({header, data, {0x3A, 0x00, 0x01}}),
	    concat({header, data, end, {0x3A}}),
	    concat({zero_records(1), {0x3A, 0x01, 0x00, 0xFF}, end}),
	    concat({zero_records(2), end}),
	    concat({zero_records(1), end}),
	    damaged_large,
	    text_bytes(":0300300002337A1E\n:00000001FF\n"),
	    text_bytes(":10\n"),
	    concat({header, {0x3A, 0x01, 0xAB, 0x00}, end}),
	    concat({header, end, header, end}),
	};
	for (const bytes &image : cases) {
		SCOPED_TRACE(image.size());
		expect_as_recunpack(image);
	}
}
