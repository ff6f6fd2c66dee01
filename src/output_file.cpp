#include "output_file.h"

#include <cstring>

file_result open_output_file(output_file *out, const char *path,
    const char *input_path, file_id input)
{
	out->replacing = nullptr;
	if (leads_to_input(path, std::strcmp(path, input_path) == 0, input))
		return open_over_input(path, input, &out->stream, &out->replacing);
	out->stream = std::fopen(path, "wb");
	return out->stream != nullptr ? succeeded : failed(failure::cannot_open, last_error());
}

file_result close_output_file(output_file *out)
{
	if (out->replacing != nullptr)
		return close_replacement(out->stream, out->replacing);
	return close_stream(out->stream);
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
