// The loader example on the 6502, under sim65: for every image, whole or
// damaged, it says what recunpack says, with the same status.
#include "damaged_images.h"
#include "test_support.h"

// Without cc65 and sim65 the cases are listed all the same, and skip.
#ifndef SIM65
#define SIM65 ""
#define LOADER_6502 ""
#endif

class loader_6502 : public scratch_dir {
protected:
	void SetUp() override
	{
		if (!*SIM65)
			GTEST_SKIP() << "no cc65 with sim65 (Debian: cc65): the 6502 loader is not built";
		scratch_dir::SetUp();
	}

	// Runs both on the image and compares: the loader prints recunpack's
	// summary, and its fault without recunpack's "recunpack: name: ".
	void expect_as_recunpack(const bytes &image) const
	{
		write_file("in.rec", image);
		program_run expected = run_tool(RECUNPACK, {"in.rec"});
		program_run loaded = run({SIM65, LOADER_6502}, {.stdin_path = path("in.rec")});
		const std::string prefix = "recunpack: in.rec: ";
		ASSERT_EQ(expected.err.rfind(prefix, 0), expected.err.empty() ? std::string::npos : 0)
		    << expected.err;
		EXPECT_EQ(loaded.status, expected.status);
		EXPECT_EQ(text_of(loaded.out), text_of(expected.out));
		EXPECT_EQ(loaded.err, expected.err.empty() ? "" : expected.err.substr(prefix.size()));
#ifdef LOADER_6502_ASM
		// The same loader on the 6502 core in assembly, a byte a call,
		// says the same; and the core gives the C decoder's events, a
		// byte a call and in a block.
		program_run asm_loaded = run_shell(shell_quoted(SIM65) + " " +
		    shell_quoted(LOADER_6502_ASM) + " <in.rec");
		EXPECT_EQ(asm_loaded.status, loaded.status);
		EXPECT_EQ(text_of(asm_loaded.out), text_of(loaded.out));
		EXPECT_EQ(asm_loaded.err, loaded.err);
		for (const char *mode : {"bytes", "blocks 16384"}) {
			program_run checked = run_shell(shell_quoted(SIM65) + " " +
			    shell_quoted(CORE_6502_CHECK) + " " + mode + " <in.rec");
			EXPECT_EQ(checked.status, 0) << mode << ": " << text_of(checked.out);
		}
#endif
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

TEST_F(loader_6502, finds_the_faults_recunpack_finds)
{
	for (const damaged_image &c : damaged_images()) {
		SCOPED_TRACE(c.what);
		expect_as_recunpack(c.image);
	}
	// The capacity itself, and a payload byte changed in a record of a
	// longer image (the one at 262).
	expect_as_recunpack(concat({full_image(), {0x3A, 0x00, 0x00}}));
	bytes damaged_large = packed("0", random_bytes(2000, 9));
	damaged_large[267] ^= 0x40;
	expect_as_recunpack(damaged_large);
}
