// recunpack: check a record image and give back its memory image.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "output_file.h"
#include "platform.h"
#include "record_image.h"

// The payloads are decoded here in full before main opens the output, so a faulty record image
// ends the run with the output file untouched.
static unsigned char memory_image[image_capacity];

// The reason goes straight to %s, so it must not be null; the overload below passes strerror's
// text.
[[noreturn]] static void fail(const char *name, const char *what, const char *why)
{
	std::fprintf(stderr, "recunpack: %s: %s: %s\n", name, what, why);
	std::exit(1);
}

// Every failure of a file's, worded from what the file layer says happened.
[[noreturn]] static void fail(const char *name, file_result result)
{
	const char *why = std::strerror(result.error);
	// No case needs a break but the last pair: each other one calls the noreturn overload above or
	// exits itself. A new case that did neither would fall through into the next one's message.
	switch (result.failed) {
	case failure::cannot_open:
		fail(name, "cannot open", why);
	case failure::cannot_read:
		fail(name, "cannot read", why);
	case failure::cut_short:
		std::fprintf(stderr, "recunpack: %s: cannot write: %s (cut short where the write failed)\n",
		    name, why);
		std::exit(1);
	// Here, as for only_part_read, the sentence itself is the whole reason, so the system's error
	// text is left out.
	case failure::changed_while_read:
		std::fprintf(stderr,
		    "recunpack: %s: cannot write: it changed while it was read: left as it was\n", name);
		std::exit(1);
	case failure::no_attribute_room:
		std::fprintf(stderr,
		    "recunpack: %s: cannot write: %s (no room for its extended attributes: left as it was)\n",
		    name, why);
		std::exit(1);
	case failure::kept_whole:
		std::fprintf(stderr, "recunpack: %s: cannot write: %s (kept whole as %s)\n", name, why,
		    result.new_file);
		std::exit(1);
	case failure::new_file_left:
		std::fprintf(stderr, "recunpack: %s: cannot write: %s (new file left as %s)\n", name,
		    why, result.new_file);
		std::exit(1);
	case failure::only_part_read:
		std::fprintf(stderr, "recunpack: %s: cannot write: only part of it read: left as it was\n",
		    name);
		std::exit(1);
	case failure::replaced_not_synced:
		fail(name, "replaced, but its directory could not be synced", why);
	case failure::written_file_left:
		std::fprintf(stderr, "recunpack: %s: written, but its new file is left as %s: %s\n", name,
		    result.new_file, why);
		std::exit(1);
	// Callers test for none before they call, so it only shares the general message below.
	case failure::none:
	case failure::cannot_write:
		break;
	}
	fail(name, "cannot write", why);
}

static bool is_standard_stream(const char *path)
{
	return std::strcmp(path, "-") == 0;
}

// Checks the whole image and closes the input; any fault ends the run.
// *input tells which file was read, and whether all of it was: from its
// start to its end.
static record_image_check load_record_image(const char *path, unsigned char *image,
    input_file *input)
{
	std::FILE *in = is_standard_stream(path) ? stdin : std::fopen(path, "rb");
	if (in == nullptr)
		fail(path, failed(failure::cannot_open, last_error()));
	// Taken before the first read moves it: standard input may come already partly consumed, and
	// the bytes before this point are never seen.
	unsigned long long start = read_offset(in);
	record_image_check image_check = read_record_image(in, image);
	*input = {path, stream_file_id(in), true};
	// A regular file of 300 bytes is whole if reading went from offset 0 to 300; begun at 10, it
	// is not, even when its end was reached. Anything else has no size to hold against the offset
	// and counts as whole. Both calls need the stream still open.
	input->whole = !input->id.regular || (start == 0 && read_offset(in) == input->id.size);
	// The stream is closed in every case, but a failed close is recorded only when nothing went
	// wrong earlier, so the first failure is the one told.
	if (std::fclose(in) != 0 && image_check.read_error == 0 &&
	    image_check.fault == RECPACK_NO_FAULT)
		image_check.read_error = last_error();

	// Tested before the fault: a failed read returns with RECPACK_NO_FAULT, and the other order
	// would take a partly read image for a whole one.
	if (image_check.read_error != 0)
		fail(path, failed(failure::cannot_read, image_check.read_error));
	if (image_check.fault == RECPACK_NO_FAULT)
		return image_check;
	print_record_image_fault("recunpack", path, image_check);
	std::exit(1);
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

static void close_output(output_file *out, const char *name)
{
	// The stream alone tells the two cases apart. Neither main nor print_text tests its writes, so
	// this result is where a failed output turns into a message and status 1.
	file_result closed = out->stream != stdout ? close_output_file(out) : close_stream(stdout);
	if (closed.failed != failure::none)
		fail(name, closed);
}

static const char usage[] = "usage: recunpack input-file [output-file]\n";
// Kept apart from the usage line, which also goes out alone, on standard error, when the argument
// count is wrong.
static const char help_forms[] =
    "  recunpack input-file              check a record image, print its summary\n"
    "  recunpack input-file output-file  check it, write its memory image there\n"
    "  recunpack --help | -h             print this help\n"
    "  recunpack --version               print the version\n";

// Only as the sole argument, so that a file of that name, as ./--help, is
// read like any other.
static bool is_help_option(const char *arg)
{
	return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
	    is_system_help_option(arg);
}

// Help and version: on standard output, status 0 once it is written.
static int print_text(const char *first, const char *rest)
{
	std::fputs(first, stdout);
	std::fputs(rest, stdout);
	output_file text = {stdout, nullptr, nullptr};
	close_output(&text, "standard output");
	return 0;
}

int main(int argc, char *argv[])
{
	use_binary_standard_streams();
	if (argc == 2 && is_help_option(argv[1]))
		return print_text(usage, help_forms);
	if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
		return print_text("recunpack " RECPACK_VERSION, "\n");
	if (argc < 2 || argc > 3) {
		std::fputs(usage, stderr);
		return 1;
	}
	input_file input;
	record_image_check image_check = load_record_image(argv[1], memory_image, &input);
	if (argc == 2) {
		// The address is 16 bits wide, so four digits always hold it: 0x200 prints as 0200.
		std::printf("start-address %04X\nlength %zu\ndata-records %zu\n",
		    static_cast<unsigned>(image_check.start_address), image_check.count,
		    image_check.data_records);
		output_file summary = {stdout, nullptr, nullptr};
		close_output(&summary, "standard output");
		return 0;
	}
	output_file out = open_output(argv[2], input, image_check.count);
	// An image without data records has a count of 0: nothing is written, but the output is still
	// opened and closed.
	std::fwrite(memory_image, 1, image_check.count, out.stream);
	close_output(&out, argv[2]);
	return 0;
}
