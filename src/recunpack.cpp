// recunpack: check a record image and give back its memory image.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "record_image.h"

static unsigned char memory_image[image_capacity];

[[noreturn]] static void fail(const char *name, const char *what, const char *why)
{
	std::fprintf(stderr, "recunpack: %s: %s: %s\n", name, what, why);
	std::exit(1);
}

static bool is_standard_stream(const char *path)
{
	return std::strcmp(path, "-") == 0;
}

// Checks the whole image and closes the input; any fault ends the run.
static record_image_check load_record_image(const char *path, unsigned char *image)
{
	std::FILE *in = is_standard_stream(path) ? stdin : std::fopen(path, "rb");
	if (in == nullptr)
		fail(path, "cannot open", std::strerror(errno));
	record_image_check image_check = read_record_image(in, image);
	int error = errno;
	if (std::fclose(in) != 0 && image_check.fault == image_whole) {
		image_check.fault = image_read_failed;
		error = errno;
	}

	switch (image_check.fault) {
	case image_whole:
		return image_check;
	case image_read_failed:
		fail(path, "cannot read", std::strerror(error));
	case image_empty:
		std::fprintf(stderr, "recunpack: %s: %s\n", path,
		    record_image_fault_text(image_check.fault));
		break;
	default:
		std::fprintf(stderr, "recunpack: %s: %s at offset %zu\n", path,
		    record_image_fault_text(image_check.fault), image_check.offset);
		break;
	}
	std::exit(1);
}

static std::FILE *open_output(const char *path)
{
	std::FILE *out = is_standard_stream(path) ? stdout : std::fopen(path, "wb");
	if (out == nullptr)
		fail(path, "cannot open", std::strerror(errno));
	return out;
}

static void close_output(std::FILE *out, const char *name)
{
	bool failed = std::fflush(out) != 0 || std::ferror(out);
	int error = errno;
	if (std::fclose(out) != 0 && !failed) {
		failed = true;
		error = errno;
	}
	if (failed)
		fail(name, "cannot write", std::strerror(error));
}

int main(int argc, char *argv[])
{
	use_binary_standard_streams();
	if (argc < 2 || argc > 3) {
		std::fputs("usage: recunpack input-file [output-file]\n", stderr);
		return 1;
	}
	record_image_check image_check = load_record_image(argv[1], memory_image);
	if (argc == 2) {
		std::printf("start-address %04X\nlength %zu\ndata-records %zu\n",
		    static_cast<unsigned>(image_check.start_address), image_check.count,
		    image_check.data_records);
		close_output(stdout, "standard output");
		return 0;
	}
	std::FILE *out = open_output(argv[2]);
	std::fwrite(memory_image, 1, image_check.count, out);
	close_output(out, argv[2]);
	return 0;
}
