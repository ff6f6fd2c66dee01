// recunpack: check a record image and give back its memory image.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_file.h"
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
// *input tells which file was read.
static record_image_check load_record_image(const char *path, unsigned char *image,
    file_id *input)
{
	std::FILE *in = is_standard_stream(path) ? stdin : std::fopen(path, "rb");
	if (in == nullptr)
		fail(path, "cannot open", std::strerror(errno));
	record_image_check image_check = read_record_image(in, image);
	int error = errno;
	*input = stream_file_id(in);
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

static output_file open_output(const char *path, const char *input_path, file_id input)
{
	output_file out = {stdout, nullptr, nullptr};
	if (is_standard_stream(path))
		return out;
	switch (open_output_file(&out, path, is_standard_stream(input_path) ? nullptr : input_path,
	    input)) {
	case output_opened:
		break;
	case output_cannot_open:
		fail(path, "cannot open", std::strerror(errno));
	case output_cannot_write:
		fail(path, "cannot write", std::strerror(errno));
	}
	return out;
}

static void close_output(output_file *out, const char *name)
{
	if (out->stream != stdout) {
		if (close_output_file(out))
			return;
		if (out->kept != nullptr) {
			std::fprintf(stderr, "recunpack: %s: cannot write: %s (kept whole as %s)\n", name,
			    std::strerror(errno), out->kept);
			std::exit(1);
		}
		fail(name, "cannot write", std::strerror(errno));
	}
	bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
	int error = errno;
	if (std::fclose(stdout) != 0 && !failed) {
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
	file_id input;
	record_image_check image_check = load_record_image(argv[1], memory_image, &input);
	if (argc == 2) {
		std::printf("start-address %04X\nlength %zu\ndata-records %zu\n",
		    static_cast<unsigned>(image_check.start_address), image_check.count,
		    image_check.data_records);
		output_file summary = {stdout, nullptr, nullptr};
		close_output(&summary, "standard output");
		return 0;
	}
	output_file out = open_output(argv[2], argv[1], input);
	std::fwrite(memory_image, 1, image_check.count, out.stream);
	close_output(&out, argv[2]);
	return 0;
}
