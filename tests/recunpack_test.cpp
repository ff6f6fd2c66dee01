// recunpack from the command line: round trips, damaged images, messages.
#include "test_support.h"

static const bytes example_image = {0x3A, 0xC0, 0x00, 0x40, 0x3A, 0x03, 0x01,
    0x02, 0x03, 0xF7, 0x3A, 0x00, 0x00};

class recunpack : public scratch_dir {
protected:
	program_run recunpack_run(const std::vector<std::string> &args,
	    const stream_path &in = "/dev/null", const stream_path &out = "") const
	{
		return run_tool(RECUNPACK, args, in, out);
	}

	void expect_failure(const program_run &r, const std::string &message) const
	{
		EXPECT_EQ(r.status, 1);
		EXPECT_TRUE(r.out.empty());
		EXPECT_EQ(r.err, message);
	}
};

static std::string summary(const std::string &start, std::size_t length, std::size_t records)
{
	return "start-address " + start + "\nlength " + std::to_string(length) +
	    "\ndata-records " + std::to_string(records) + "\n";
}

TEST_F(recunpack, round_trips_what_recpack_wrote)
{
	const struct {
		std::size_t size;
		const char *start_arg;
		const char *start_shown;
	} cases[] = {
	    {0, "0", "0000"}, {1, "c000", "C000"}, {254, "ffff", "FFFF"},
	    {255, "12345", "2345"}, {256, "-1", "FFFF"}, {510, "8000", "8000"},
	    {511, "0", "0000"}, {65280, "100", "0100"}, {65535, "ff00", "FF00"},
	    {65536, "0", "0000"}, {65537, "abcd", "ABCD"}, {200000, "0", "0000"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.size);
		bytes input = random_bytes(c.size, static_cast<unsigned>(c.size));
		write_file("in", input);
		ASSERT_EQ(run({RECPACK, c.start_arg, "in", "image"}).status, 0);

		std::size_t kept = std::min<std::size_t>(c.size, 65536);
		program_run extract = recunpack_run({"image", "out"});
		EXPECT_EQ(extract.status, 0);
		EXPECT_EQ(extract.err, "");
		EXPECT_TRUE(extract.out.empty());
		EXPECT_EQ(read_file("out"), bytes(input.begin(), input.begin() + kept));

		program_run info = recunpack_run({"image"});
		EXPECT_EQ(info.status, 0);
		EXPECT_EQ(text_of(info.out), summary(c.start_shown, kept, (kept + 254) / 255));
	}
}

TEST_F(recunpack, round_trips_through_a_pipeline)
{
	write_file("in", random_bytes(1000, 7));
	program_run r = run_shell(RECPACK " 8000 in - | " RECUNPACK " - - > out");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("out"), read_file("in"));
}

TEST_F(recunpack, accepts_short_records_anywhere)
{
	write_file("image", {0x3A, 0x00, 0x10, 0xF0, 0x3A, 0x01, 0xAA, 0x55, 0x3A, 0x02,
	    0x01, 0x02, 0xFB, 0x3A, 0x00, 0x00});
	EXPECT_EQ(text_of(recunpack_run({"image"}).out), summary("0010", 3, 2));
	EXPECT_EQ(recunpack_run({"image", "-"}).out, (bytes{0xAA, 0x01, 0x02}));
}

// Fills the capacity with 257 records of 255 bytes and one of 1 byte.
static bytes full_image()
{
	bytes image = {0x3A, 0x00, 0x00, 0x00};
	for (int i = 0; i < 258; i++) {
		unsigned char length = i < 257 ? 255 : 1;
		image.insert(image.end(), {0x3A, length});
		image.insert(image.end(), length, 0x00);
		image.push_back(static_cast<unsigned char>(-length));
	}
	return image;
}

TEST_F(recunpack, rejects_damaged_images_without_writing)
{
	const bytes end = {0x3A, 0x00, 0x00};
	const bytes data = {0x3A, 0x03, 0x01, 0x02, 0x03, 0xF7};
	const bytes header = {0x3A, 0xC0, 0x00, 0x40};
	bytes full = full_image();
	const struct {
		bytes image;
		std::string message;
	} cases[] = {
	    {{}, "empty input"},
	    {{0x00, 0xC0, 0x00, 0x40}, "not a record image at offset 0"},
	    {concat({{0x3A, 0xC0, 0x00, 0x41}, end}), "bad header checksum at offset 0"},
	    {{0x3A, 0xC0, 0x00}, "record cut short at offset 0"},
	    {concat({header, {0x3B, 0x00, 0x00}}), "bad record mark at offset 4"},
	    {concat({header, {0x3A, 0x03, 0x01, 0x02, 0x03, 0xF8}, end}), "bad checksum at offset 4"},
	    {concat({header, data, data, {0x3A, 0x01, 0x00, 0x00}, end}), "bad checksum at offset 16"},
	    {concat({header, {0x3A, 0x03, 0x01, 0x02}}), "record cut short at offset 4"},
	    {concat({header, {0x3A, 0x03, 0x01, 0x02, 0x03}}), "record cut short at offset 4"},
	    {concat({header, data, {0x3A, 0x00}}), "record cut short at offset 10"},
	    {concat({header, data}), "missing end record at offset 10"},
	    {concat({header, data, {0x3A, 0x00, 0x01}}), "bad end record at offset 10"},
	    {concat({header, data, end, {0x3A}}), "data after end record at offset 13"},
	    {concat({full, {0x3A, 0x01, 0x00, 0xFF}, end}), "image over 65536 bytes at offset 66314"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.message);
		write_file("in.rec", c.image);
		expect_failure(recunpack_run({"in.rec", "out"}), "recunpack: in.rec: " + c.message + "\n");
		EXPECT_FALSE(exists("out"));
		expect_failure(recunpack_run({"in.rec"}), "recunpack: in.rec: " + c.message + "\n");

		// The same path as output is left as it was.
		expect_failure(recunpack_run({"in.rec", "in.rec"}), "recunpack: in.rec: " + c.message + "\n");
		EXPECT_EQ(read_file("in.rec"), c.image);
	}

	// The capacity itself is fine.
	write_file("full.rec", concat({full, end}));
	EXPECT_EQ(text_of(recunpack_run({"full.rec"}).out), summary("0000", 65536, 258));
}

TEST_F(recunpack, stops_reading_an_endless_input)
{
	expect_failure(recunpack_run({"-", "out"}, "/dev/zero"),
	    "recunpack: -: not a record image at offset 0\n");
	program_run r = run_shell("yes | " RECUNPACK " - out");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "recunpack: -: not a record image at offset 0\n");
	EXPECT_FALSE(exists("out"));
}

TEST_F(recunpack, same_path_for_input_and_output_gives_the_memory_image)
{
	write_file("image", example_image);
	program_run r = recunpack_run({"image", "image"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("image"), (bytes{0x01, 0x02, 0x03}));
}

TEST_F(recunpack, reports_usage_open_read_and_write_failures)
{
	const std::string usage = "usage: recunpack input-file [output-file]\n";
	expect_failure(recunpack_run({}), usage);
	expect_failure(recunpack_run({"a", "b", "c"}), usage);

	expect_failure(recunpack_run({"missing", "out"}),
	    "recunpack: missing: cannot open: No such file or directory\n");
	std::filesystem::create_directory(path("dir"));
	expect_failure(recunpack_run({"dir", "out"}), "recunpack: dir: cannot read: Is a directory\n");
	expect_failure(recunpack_run({"-", "out"}, closed),
	    "recunpack: -: cannot read: Bad file descriptor\n");
	EXPECT_FALSE(exists("out"));

	write_file("image", example_image);
	expect_failure(recunpack_run({"image", "no/such/dir/out"}),
	    "recunpack: no/such/dir/out: cannot open: No such file or directory\n");
	expect_failure(recunpack_run({"image", "/dev/full"}),
	    "recunpack: /dev/full: cannot write: No space left on device\n");
	EXPECT_EQ(recunpack_run({"image", "-"}, "/dev/null", "/dev/full").err,
	    "recunpack: -: cannot write: No space left on device\n");
	EXPECT_EQ(recunpack_run({"image"}, "/dev/null", "/dev/full").err,
	    "recunpack: standard output: cannot write: No space left on device\n");
}
