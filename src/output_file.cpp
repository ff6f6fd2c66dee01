#include "output_file.h"

#include <cerrno>
#include <cstdlib>

static bool same_file(file_id a, file_id b)
{
	return a.regular && b.regular && a.device == b.device && a.index == b.index;
}

bool open_output_file(output_file *out, const char *path, file_id input)
{
	out->new_path = nullptr;
	out->target_path = nullptr;
	if (same_file(input, path_file_id(path))) {
		// A file that cannot be written fails here as it would in place,
		// rather than being replaced.
		std::FILE *probe = std::fopen(path, "r+b");
		if (probe == nullptr)
			return false;
		std::fclose(probe);
		out->stream = create_file_beside(path, &out->new_path, &out->target_path);
		if (out->stream != nullptr)
			return true;
		// Nowhere to put a new file: written in place, as any other file.
	}
	out->stream = std::fopen(path, "wb");
	return out->stream != nullptr;
}

bool close_output_file(output_file *out)
{
	bool written = std::fflush(out->stream) == 0 && !std::ferror(out->stream);
	if (written && out->new_path != nullptr)
		written = sync_stream(out->stream);
	int error = errno;
	if (std::fclose(out->stream) != 0 && written) {
		written = false;
		error = errno;
	}
	if (out->new_path != nullptr) {
		if (written && !replace_file(out->new_path, out->target_path)) {
			written = false;
			error = errno;
		}
		if (!written)
			std::remove(out->new_path);
		std::free(out->new_path);
		std::free(out->target_path);
	}
	errno = error;
	return written;
}
