// recpack: write a raw memory image as a record image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "record_image.h"

static unsigned char memory_image[image_capacity];

[[noreturn]] static void fail(const char *what, const char *path)
{
	std::printf("%s %s\n", what, path);
	std::exit(1);
}

static bool is_standard_stream(const char *path)
{
	return std::strcmp(path, "-") == 0;
}

// Reads what "%x" reads: white space, a sign, a 0x prefix, hex digits up to
// the first other character. strtoul also defines the value where "%x"
// leaves it undefined: 0 for no digits, all ones past 64 bits.
static std::int32_t parse_start_address(const char *arg)
{
	return static_cast<std::int32_t>(std::strtoul(arg, nullptr, 16));
}

static std::size_t load_memory_image(const char *path, unsigned char *image)
{
	std::FILE *in = is_standard_stream(path) ? stdin : std::fopen(path, "rb");
	if (in == nullptr)
		fail("cannot open", path);
	std::size_t count = std::fread(image, 1, image_capacity, in);
	bool failed = std::ferror(in);
	if (std::fclose(in) != 0)
		failed = true;
	if (failed)
		fail("cannot read", path);
	return count;
}

static std::FILE *open_output(const char *path)
{
	std::FILE *out = is_standard_stream(path) ? stdout : std::fopen(path, "wb");
	if (out == nullptr)
		fail("cannot open", path);
	return out;
}

static void close_output(std::FILE *out, const char *path)
{
	bool failed = std::fflush(out) != 0 || std::ferror(out);
	if (out == stdout) {
		// The message has to go out before standard output is closed.
		if (failed)
			fail("cannot write", path);
		if (std::fclose(stdout) != 0)
			std::exit(1);
		return;
	}
	if (std::fclose(out) != 0 || failed)
		fail("cannot write", path);
}

int main(int argc, char *argv[])
{
	use_binary_standard_streams();
	if (argc < 4) {
		std::fputs("usage: recpack start-address(hex) input-file output-file\n", stdout);
		return 1;
	}
	std::int32_t start_address = parse_start_address(argv[1]);
	std::size_t count = load_memory_image(argv[2], memory_image);
	std::FILE *out = open_output(argv[3]);
	write_record_image(out, start_address, memory_image, count);
	close_output(out, argv[3]);
	return 0;
}
