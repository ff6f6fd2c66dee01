// recpack: write a raw memory image as a record image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_file.h"
#include "platform.h"
#include "record_image.h"

static unsigned char memory_image[image_capacity];

// Every failure's message, from what the file layer says happened.
[[noreturn]] static void fail(const char *path, file_result result)
{
	switch (result.failed) {
	case failure::cannot_open:
		std::printf("cannot open %s\n", path);
		break;
	case failure::cannot_read:
		std::printf("cannot read %s\n", path);
		break;
	case failure::cut_short:
		std::printf("cannot write %s (cut short where the write failed)\n", path);
		break;
	case failure::changed_while_read:
		std::printf("cannot write %s (it changed while it was read: left as it was)\n", path);
		break;
	case failure::no_attribute_room:
		std::printf("cannot write %s (no room for its extended attributes: left as it was)\n",
		    path);
		break;
	case failure::kept_whole:
		std::printf("cannot write %s (kept whole as %s)\n", path, result.new_file);
		break;
	case failure::new_file_left:
		std::printf("cannot write %s (new file left as %s)\n", path, result.new_file);
		break;
	case failure::only_part_read:
		std::printf("cannot write %s (only part of it read: left as it was)\n", path);
		break;
	case failure::replaced_not_synced:
		std::printf("%s replaced, but its directory could not be synced\n", path);
		break;
	case failure::written_file_left:
		std::printf("%s written, but its new file is left as %s\n", path, result.new_file);
		break;
	case failure::none:
	case failure::cannot_write:
		std::printf("cannot write %s\n", path);
		break;
	}
	std::exit(1);
}

static bool is_standard_stream(const char *path)
{
	return std::strcmp(path, "-") == 0;
}

// Takes no byte of the input past the image, so that a shared standard
// input goes on where the image ends. *input tells which file was read,
// and whether all of it was.
static std::size_t load_memory_image(const char *path, unsigned char *image,
    input_file *input)
{
	std::FILE *in = is_standard_stream(path) ? stdin : std::fopen(path, "rb");
	if (in == nullptr)
		fail(path, failed(failure::cannot_open, last_error()));
	int error;
	std::size_t count = read_up_to(in, image, image_capacity, &error);
	input->path = path;
	input->id = stream_file_id(in);
	input->whole = !input->id.regular || count == input->id.size;
	if (std::fclose(in) != 0 && error == 0)
		error = last_error();
	if (error != 0)
		fail(path, failed(failure::cannot_read, error));
	return count;
}

static output_file open_output(const char *path, const input_file &input, std::size_t size)
{
	output_file out = {stdout, nullptr, nullptr};
	if (is_standard_stream(path))
		return out;
	// A path other than "-" is never the name standard input was read by.
	file_result opened = open_output_file(&out, path, input, size);
	if (opened.failed != failure::none)
		fail(path, opened);
	return out;
}

static void close_output(output_file *out, const char *path)
{
	bool to_stdout = out->stream == stdout;
	file_result closed = to_stdout ? flush_stream(stdout) : close_output_file(out);
	if (closed.failed != failure::none)
		fail(path, closed);
	// The message has to go out before standard output is closed.
	if (to_stdout && std::fclose(stdout) != 0)
		std::exit(1);
}

int main(int argc, char *argv[])
{
	use_binary_standard_streams();
	if (argc < 4) {
		std::fputs("usage: recpack start-address(hex) input-file output-file\n", stdout);
		return 1;
	}
	// Read as the page and the npm package read it: the library's reader.
	recpack_address_reading start_address;
	recpack_read_address(argv[1], &start_address);
	input_file input;
	std::size_t count = load_memory_image(argv[2], memory_image, &input);
	output_file out = open_output(argv[3], input, record_image_size(count));
	write_record_image(out.stream, static_cast<std::int32_t>(start_address.address), memory_image,
	    count);
	close_output(&out, argv[3]);
	return 0;
}
