// The new file put in place of the file that was read, on POSIX systems:
// renamed over it, or, where it cannot be, copied into it.
#include "replacement.h"
#include "signals.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

static int sync_file(int fd)
{
#ifdef F_FULLFSYNC
	// Where fsync leaves the data in the drive's cache.
	if (fcntl(fd, F_FULLFSYNC) == 0)
		return 0;
#endif
	return fsync(fd) == 0 ? 0 : last_error();
}

// Makes the rename durable. A directory that cannot be synced where its
// file system has no such thing (EINVAL) is as durable as it gets.
static int sync_directory(const replacement *r)
{
	int dir = r->dir;
	if (dir == AT_FDCWD && (dir = openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
		return last_error();
	int error = fsync(dir) == 0 || errno == EINVAL ? 0 : last_error();
	if (dir != r->dir)
		close(dir);
	return error;
}

// Rewrites the file that was read with the new file's bytes, for a file
// that cannot be renamed over (a file mounted on its own).
static int copy_over_target(const replacement *r)
{
	int from_fd = openat(r->dir, r->name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	std::FILE *from = from_fd >= 0 ? fdopen(from_fd, "rb") : nullptr;
	if (from == nullptr) {
		int error = last_error();
		if (from_fd >= 0)
			close(from_fd);
		return error;
	}
	int to_fd;
	int error = open_target(r, &to_fd);
	std::FILE *to = nullptr;
	if (error == 0 && (ftruncate(to_fd, 0) != 0 || (to = fdopen(to_fd, "wb")) == nullptr)) {
		error = last_error();
		close(to_fd);
	}
	unsigned char buffer[8192];
	std::size_t n;
	while (error == 0 && (n = std::fread(buffer, 1, sizeof buffer, from)) > 0)
		if (std::fwrite(buffer, 1, n, to) != n)
			error = last_error();
	if (error == 0 && (std::ferror(from) || std::fflush(to) != 0))
		error = last_error();
	if (error == 0)
		error = sync_file(fileno(to));
	if (to != nullptr && std::fclose(to) != 0 && error == 0)
		error = last_error();
	std::fclose(from);
	return error;
}

// The file read is lost, but not the output: it stays whole beside it,
// and the message names it.
static file_result keep_whole(replacement *r, int error, const sigset_t *former_mask)
{
	disarm();
	restore_signal_mask(former_mask);
	r->new_path = new_file_path(r);
	release(r);
	if (r->new_path == nullptr)
		return failed(failure::cannot_write, error);
	return {failure::kept_whole, error, r->new_path};
}

file_result close_replacement(std::FILE *stream, replacement *r)
{
	int error = std::fflush(stream) != 0 || std::ferror(stream) ? last_error() : sync_file(fileno(stream));
	if (std::fclose(stream) != 0 && error == 0)
		error = last_error();
	// Signals wait until the new file is in its place or gone, so that it
	// is removed once, and never under a name that is another's by then.
	sigset_t former_mask;
	block_signals(&former_mask);
	bool renamed = false;
	if (error == 0 && (error = check_entry(r)) == 0) {
		renamed = renameat(r->dir, r->name, r->dir, r->target) == 0;
		int refused = renamed ? 0 : last_error();
		if (refused == EBUSY || refused == EXDEV) {
			int copy_error = copy_over_target(r);
			if (copy_error != 0)
				return keep_whole(r, copy_error, &former_mask);
		} else {
			error = refused;
		}
	}
	disarm();
	if (!renamed)
		unlinkat(r->dir, r->name, 0);
	restore_signal_mask(&former_mask);
	if (renamed)
		error = sync_directory(r);
	release(r);
	return error == 0 ? succeeded : failed(failure::cannot_write, error);
}
