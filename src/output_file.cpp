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
	file_id output = path_file_id(path);
	// A file of several names is written in place, so that all of them
	// go on naming one file.
	if (same_file(input, output) && output.links == 1) {
		// A file that cannot be written fails here as it would in place,
		// rather than being replaced.
		std::FILE *probe = std::fopen(path, "r+b");
		if (probe == nullptr)
			return false;
		std::fclose(probe);
		out->stream = create_file_beside(path, &out->new_path, &out->target_path);
		if (out->stream != nullptr) {
			remove_on_signal(out->new_path);
			return true;
		}
		// No new file beside it (a directory that may not be written), or
		// an owner that could not be kept: written in place, as any other.
	}
	out->stream = std::fopen(path, "wb");
	return out->stream != nullptr;
}

// Writes the whole file at from into the one at to.
static bool copy_file(const char *from, const char *to)
{
	std::FILE *in = std::fopen(from, "rb");
	if (in == nullptr)
		return false;
	std::FILE *out = std::fopen(to, "wb");
	bool copied = out != nullptr;
	unsigned char buffer[8192];
	std::size_t n;
	while (copied && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
		copied = std::fwrite(buffer, 1, n, out) == n;
	copied = copied && !std::ferror(in) && std::fflush(out) == 0 && sync_stream(out);
	int error = errno;
	if (out != nullptr && std::fclose(out) != 0 && copied) {
		copied = false;
		error = errno;
	}
	std::fclose(in);
	errno = error;
	return copied;
}

static bool put_in_place(const char *new_path, const char *target_path)
{
	if (replace_file(new_path, target_path))
		return true;
	// A file mounted on its own cannot be renamed over: it is written in
	// place, now that all of it is at hand.
	if (errno != EBUSY && errno != EXDEV)
		return false;
	bool copied = copy_file(new_path, target_path);
	int error = errno;
	std::remove(new_path);
	errno = error;
	return copied;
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
		if (written && !put_in_place(out->new_path, out->target_path)) {
			written = false;
			error = errno;
		}
		if (!written)
			std::remove(out->new_path);
		remove_on_signal(nullptr);
		std::free(out->new_path);
		std::free(out->target_path);
	}
	errno = error;
	return written;
}
