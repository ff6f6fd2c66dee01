#include "output_file.h"

#include <cerrno>
#include <cstring>

output_opening open_output_file(output_file *out, const char *path,
    const char *input_path, file_id input)
{
	out->replacing = nullptr;
	out->kept = nullptr;
	bool named_as_input = std::strcmp(path, input_path) == 0;
	switch (open_over_input(path, named_as_input, input, &out->stream, &out->replacing)) {
	case output_replacing:
	case output_in_place:
		return output_opened;
	case output_open_failed:
		return output_cannot_open;
	case output_write_failed:
		return output_cannot_write;
	case output_other:
		break;
	}
	out->stream = std::fopen(path, "wb");
	return out->stream != nullptr ? output_opened : output_cannot_open;
}

bool close_output_file(output_file *out)
{
	if (out->replacing != nullptr)
		return close_replacement(out->stream, out->replacing, &out->kept);
	bool written = std::fflush(out->stream) == 0 && !std::ferror(out->stream);
	int error = errno;
	if (std::fclose(out->stream) != 0 && written) {
		written = false;
		error = errno;
	}
	errno = error;
	return written;
}
