#include "output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

constexpr std::size_t hold_spare = 64;

file_result open_output_file(output_file *out, const char *path, const input_file &input,
    std::size_t size)
{
	out->replacing = nullptr;
	out->held = nullptr;
	if (!leads_to_input(path, std::strcmp(path, input.path) == 0, input.id)) {
		out->stream = std::fopen(path, "wb");
		return out->stream != nullptr ? succeeded : failed(failure::cannot_open, last_error());
	}
	// Converted in place, the rest of the input would be lost.
	if (!input.whole)
		return failed(failure::only_part_read, 0);
	// With room to spare: musl keeps the first 8 bytes of a buffer it is
	// given for ungetc, and Windows asks for 2 at least.
	hold_buffer hold = {static_cast<char *>(std::malloc(size + hold_spare)), size + hold_spare, size};
	if (hold.bytes == nullptr)
		return failed(failure::cannot_write, ENOMEM);
	file_result opened = open_over_input(path, input.id, hold, &out->stream, &out->replacing);
	// Written in place, the stream holds the output there until the close.
	if (opened.failed == failure::none)
		out->held = hold.bytes;
	else
		std::free(hold.bytes);
	return opened;
}

file_result close_output_file(output_file *out)
{
	file_result closed = out->replacing != nullptr ? close_replacement(out->stream, out->replacing)
	    : close_stream(out->stream);
	std::free(out->held);
	out->held = nullptr;
	return closed;
}

file_result flush_stream(std::FILE *stream)
{
	if (std::fflush(stream) != 0 || std::ferror(stream))
		return failed(failure::cannot_write, last_error());
	return succeeded;
}

file_result close_stream(std::FILE *stream)
{
	file_result flushed = flush_stream(stream);
	if (std::fclose(stream) != 0 && flushed.failed == failure::none)
		return failed(failure::cannot_write, last_error());
	return flushed;
}
