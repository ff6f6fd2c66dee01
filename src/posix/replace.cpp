// The new file put in place of the file that was read, on POSIX systems:
// renamed over it, or, where it cannot be, copied into it.
#include "replacement.h"
#include "attributes.h"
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

// Makes the rename durable. A directory that cannot be opened to be synced
// (one that may be searched but not read) or whose file system has no such
// thing (EINVAL) is as durable as it gets.
static int sync_directory(const replacement *r)
{
	if (r->dir_searched_only)
		return 0;
	int dir = r->dir;
	if (dir == AT_FDCWD && (dir = openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0)
		return errno == EACCES ? 0 : last_error();
	int error = fsync(dir) == 0 || errno == EINVAL ? 0 : last_error();
	if (dir != r->dir)
		close(dir);
	return error;
}

static int write_all(int fd, const unsigned char *bytes, std::size_t size)
{
	while (size > 0) {
		ssize_t n = write(fd, bytes, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return last_error();
		bytes += n;
		size -= static_cast<std::size_t>(n);
	}
	return 0;
}

// Rewrites the file that was read with the new file's bytes, for a file
// that cannot be renamed over (a file mounted on its own). The new file
// is read from the start of the descriptor it was written through, held
// for this, so that nothing is looked up by its name, which the file's
// owner may have changed by now; the file replaced is opened through its
// entry and must be the file read. *touched: from when it is opened to be
// rewritten, the file is no longer as it was.
static int copy_over_target(const replacement *r, int from, bool *touched)
{
	*touched = false;
	if (lseek(from, 0, SEEK_SET) != 0)
		return last_error();
	int to;
	int error = open_target(r, &to);
	if (error != 0)
		return error;
	*touched = true;
	if (ftruncate(to, 0) != 0)
		error = last_error();
	unsigned char buffer[8192];
	while (error == 0) {
		ssize_t n = read(from, buffer, sizeof buffer);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			error = last_error();
		else if (n == 0)
			break;
		else
			error = write_all(to, buffer, static_cast<std::size_t>(n));
	}
	if (error == 0)
		error = sync_file(to);
	if (close(to) != 0 && error == 0)
		error = last_error();
	return error;
}

// The file read is lost, but not the output: it stays whole beside it,
// and the message names it.
static file_result keep_whole(replacement *r, int error, const sigset_t *former_mask)
{
	disarm();
	restore_signal_mask(former_mask);
	return name_new_file_left(r, failure::kept_whole, error);
}

// Renames the new file over the file read, or copies it there from held
// where it cannot be renamed over: 0, or the errno of the failure. The
// new file goes on existing unless *renamed.
static int put_in_place(const replacement *r, int held, int held_error, bool *renamed,
    bool *touched)
{
	*touched = false;
	*renamed = renameat(r->dir, r->name, r->dir, r->target) == 0;
	int error = *renamed ? 0 : last_error();
	if (error == EBUSY || error == EXDEV)
		error = held < 0 ? held_error : copy_over_target(r, held, touched);
	return error;
}

file_result close_replacement(std::FILE *stream, replacement *r)
{
	int fd = fileno(stream);
	int error = std::fflush(stream) != 0 || std::ferror(stream) ? last_error() : 0;
	// Once every byte is written, which takes file capabilities away.
	if (error == 0)
		error = give_other_attributes(r->carried, fd);
	if (error == 0)
		error = sync_file(fd);
	// A copy, if one is needed, reads through this; there may be no
	// descriptor to spare for it, and the rename needs none.
	int held = -1, held_error = 0;
	if (error == 0 && (held = fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0)
		held_error = last_error();
	if (std::fclose(stream) != 0 && error == 0)
		error = last_error();
	// Signals wait until the new file is in its place or gone, so that it
	// is removed once, and never under a name that is another's by then.
	sigset_t former_mask;
	block_signals(&former_mask);
	bool renamed = false, touched = false;
	if (error == 0 && (error = check_entry(r)) == 0)
		error = put_in_place(r, held, held_error, &renamed, &touched);
	if (held >= 0)
		close(held);
	if (error != 0 && touched)
		return keep_whole(r, error, &former_mask);
	disarm();
	int left = renamed || unlinkat(r->dir, r->name, 0) == 0 ? 0 : last_error();
	restore_signal_mask(&former_mask);
	if (left != 0)
		return name_new_file_left(r, error != 0 ? failure::new_file_left : failure::written_file_left,
		    error != 0 ? error : left);
	if (error == 0 && renamed && (error = sync_directory(r)) != 0) {
		release(r);
		return failed(failure::replaced_not_synced, error);
	}
	release(r);
	return error == 0 ? succeeded : failed(failure::cannot_write, error);
}
