// recpack from the command line: arguments, streams, messages, statuses.
#include "test_support.h"

static const bytes example_input = {0x01, 0x02, 0x03};
static const bytes example_image = {0x3A, 0xC0, 0x00, 0x40, 0x3A, 0x03, 0x01,
    0x02, 0x03, 0xF7, 0x3A, 0x00, 0x00};

class recpack : public scratch_dir {
protected:
	// recpack never writes to standard error, whatever happens.
	program_run recpack_run(const std::vector<std::string> &args,
	    const stream_path &in = "/dev/null", const stream_path &out = "") const
	{
		program_run r = run_tool(RECPACK, args, in, out);
		EXPECT_EQ(r.err, "");
		return r;
	}

	void expect_failure(const program_run &r, const std::string &message) const
	{
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(text_of(r.out), message);
	}
};

TEST_F(recpack, too_few_arguments_print_usage_and_touch_nothing)
{
	const std::vector<std::string> arg_lists[] = {{}, {"C000"}, {"C000", "missing"}};
	for (const auto &args : arg_lists) {
		program_run r = recpack_run(args);
		expect_failure(r, "usage: recpack start-address(hex) input-file output-file\n");
	}
}

TEST_F(recpack, converts_a_file_and_ignores_extra_arguments)
{
	write_file("in", example_input);
	for (const std::vector<std::string> &args :
	    {std::vector<std::string>{"C000", "in", "out"}, {"C000", "in", "out", "extra", "-"}}) {
		std::filesystem::remove(path("out"));
		program_run r = recpack_run(args);
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(r.out.empty());
		EXPECT_EQ(read_file("out"), example_image);
	}
}

TEST_F(recpack, reads_the_start_address_as_hexadecimal)
{
	struct {
		const char *arg;
		bytes header;
	} cases[] = {
	    {"c000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"C000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"0xC000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"0Xc000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"c000h", {0x3A, 0xC0, 0x00, 0x40}},
	    {" \tc000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"+c000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"8000", {0x3A, 0x80, 0x00, 0x80}},
	    {"-1", {0x3A, 0xFF, 0xFF, 0x02}},
	    {"12345", {0x3A, 0x23, 0x45, 0x98}},
	    {"-10000", {0x3A, 0x00, 0x00, 0x00}},
	    {"", {0x3A, 0x00, 0x00, 0x00}},
	    {"xyz", {0x3A, 0x00, 0x00, 0x00}},
	    {"0x", {0x3A, 0x00, 0x00, 0x00}},
	    {"-", {0x3A, 0x00, 0x00, 0x00}},
	    {"8000000000001234", {0x3A, 0x12, 0x34, 0xBA}},
	    {"-8000000000001234", {0x3A, 0xED, 0xCC, 0x47}},
	    {"123456789abcdef0123456789", {0x3A, 0xFF, 0xFF, 0x02}},
	};
	for (const auto &c : cases) {
		program_run r = recpack_run({c.arg, "/dev/null", "-"});
		EXPECT_EQ(r.status, 0) << '"' << c.arg << '"';
		bytes expected = concat({c.header, {0x3A, 0x00, 0x00}});
		EXPECT_EQ(r.out, expected) << '"' << c.arg << '"';
	}
}

TEST_F(recpack, missing_input_is_reported_and_output_is_not_created)
{
	program_run r = recpack_run({"0", "missing", "out"});
	expect_failure(r, "cannot open missing\n");
	EXPECT_FALSE(exists("out"));
}

TEST_F(recpack, unwritable_output_is_reported)
{
	write_file("in", example_input);
	program_run r = recpack_run({"0", "in", "no/such/dir/out"});
	expect_failure(r, "cannot open no/such/dir/out\n");
}

TEST_F(recpack, only_a_lone_dash_means_a_standard_stream)
{
	write_file("-", example_input);
	program_run r = recpack_run({"C000", "./-", "--"}, closed);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("--"), example_image);
}

TEST_F(recpack, same_path_for_input_and_output_encodes_the_former_contents)
{
	write_file("image", example_input);
	program_run r = recpack_run({"C000", "image", "image"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("image"), example_image);
}

TEST_F(recpack, works_as_a_filter)
{
	write_file("in", example_input);
	program_run r = recpack_run({"C000", "-", "-"}, path("in"));
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, example_image);
}

TEST_F(recpack, converts_only_the_first_65536_bytes)
{
	bytes input = random_bytes(70000, 1);
	bytes first(input.begin(), input.begin() + 65536);
	write_file("in", input);

	program_run from_file = recpack_run({"4000", "in", "out"});
	EXPECT_EQ(from_file.status, 0);
	EXPECT_TRUE(from_file.out.empty());
	parsed_image parsed = parse_image(read_file("out"));
	ASSERT_TRUE(parsed.valid) << parsed.fault;
	EXPECT_EQ(parsed.payload, first);
	EXPECT_EQ(parsed.record_lengths.size(), 258u);

	// A pipe delivers the input in pieces; they still make one image.
	program_run piped = run_shell("cat in | " RECPACK " 4000 - - > piped");
	EXPECT_EQ(piped.status, 0);
	EXPECT_EQ(read_file("piped"), read_file("out"));
}

TEST_F(recpack, empty_input_gives_header_and_end_record)
{
	program_run r = recpack_run({"0", "-", "-"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, (bytes{0x3A, 0x00, 0x00, 0x00, 0x3A, 0x00, 0x00}));
}

TEST_F(recpack, read_failure_is_reported_and_output_is_not_created)
{
	std::filesystem::create_directory(path("dir"));
	expect_failure(recpack_run({"0", "dir", "out"}), "cannot read dir\n");
	expect_failure(recpack_run({"0", "-", "out"}, closed), "cannot read -\n");
	EXPECT_FALSE(exists("out"));
}

TEST_F(recpack, write_failure_is_reported)
{
	write_file("in", example_input);
	expect_failure(recpack_run({"0", "in", "/dev/full"}), "cannot write /dev/full\n");

	// With standard output itself failing there is nowhere to say so;
	// the status tells.
	EXPECT_EQ(recpack_run({"0", "in", "-"}, "/dev/null", "/dev/full").status, 1);
	EXPECT_EQ(recpack_run({"0", "in", "-"}, "/dev/null", closed).status, 1);
}
