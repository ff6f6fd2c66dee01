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

// The file replaced, open at to: seen to be as it was read, then cut to
// nothing, written by write_bytes and synced, with signals held from the
// cut to the sync, so that it is never left with less than all it had or
// all it is given but where a write fails. 0, changed_since_read, or the
// errno of the failure; *touched from the cut on.
template <typename writer>
static int rewrite(int to, const file_id &input, bool *touched, writer write_bytes)
{
	*touched = false;
	struct stat st;
	if (fstat(to, &st) != 0)
		return last_error();
	if (!unchanged(file_id_of(st), input))
		return changed_since_read;
	sigset_t former_mask;
	block_signals(&former_mask);
	int error = ftruncate(to, 0) == 0 ? 0 : last_error();
	*touched = error == 0;
	if (error == 0)
		error = write_bytes();
	if (error == 0)
		error = sync_file(to);
	restore_signal_mask(&former_mask);
	return error;
}

// Rewrites the file that was read with the new file's bytes, where it
// cannot be renamed over (a file mounted on its own) or the new file
// cannot be what the file is (its owner, its ACL). The new file is read
// from the start of the descriptor it was written through, held for
// this, so that nothing is looked up by its name, which the file's owner
// may have changed by now; the file replaced is opened through its entry
// and must be the file read, as it was read.
static int copy_over_target(const replacement *r, int from, bool *touched)
{
	*touched = false;
	if (lseek(from, 0, SEEK_SET) != 0)
		return last_error();
	int to;
	int error = open_target(r, &to);
	if (error != 0)
		return error;
	error = rewrite(to, r->input, touched, [&] {
		unsigned char buffer[8192];
		for (;;) {
			ssize_t n = read(from, buffer, sizeof buffer);
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0)
				return last_error();
			if (n == 0)
				return 0;
			int failed_with = write_all(to, buffer, static_cast<std::size_t>(n));
			if (failed_with != 0)
				return failed_with;
		}
	});
	if (close(to) != 0 && error == 0)
		error = last_error();
	return error;
}

// Owner and group first, since changing them may clear the set-id bits.
// A file that cannot keep them does not take the place of the file read:
// its owner could lose it.
static bool give_input_owner(int fd, const file_id &input)
{
	struct stat made;
	uid_t owner = static_cast<uid_t>(input.owner);
	gid_t group = static_cast<gid_t>(input.group);
	return fchown(fd, owner, group) == 0 ||
	    (fstat(fd, &made) == 0 && made.st_uid == owner && made.st_gid == group);
}

// Gives the new file, whose bytes are all written, what the file read
// has: the other attributes while it is still the program's own, then its
// owner and group, its ACL and its mode (the ACL before the mode, so that
// the group's bits, which are the ACL's mask, never give the group what
// the mask gives the named). *refused: the owner or the ACL cannot be
// given, so the file read is to be copied into instead.
static int give_what_the_file_had(const replacement *r, int fd, bool *refused)
{
	*refused = false;
	int error = give_other_attributes(r->carried, fd);
	if (error != 0)
		return error;
	if (!give_input_owner(fd, r->input)) {
		*refused = true;
		return 0;
	}
	if ((error = give_acl(r->carried, fd)) != 0) {
		*refused = refused_attribute(error);
		return *refused ? 0 : error;
	}
	return fchmod(fd, static_cast<mode_t>(r->input.mode)) == 0 ? 0 : last_error();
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
// where it cannot be renamed over, or is to be copied: 0, or the errno of
// the failure. The new file goes on existing unless *renamed.
static int put_in_place(const replacement *r, bool copy, int held, int held_error,
    bool *renamed, bool *touched)
{
	*touched = false;
	*renamed = false;
	int error = copy ? EXDEV : 0;
	if (!copy) {
		*renamed = renameat(r->dir, r->name, r->dir, r->target) == 0;
		error = *renamed ? 0 : last_error();
	}
	if (error == EBUSY || error == EXDEV)
		error = held < 0 ? held_error : copy_over_target(r, held, touched);
	return error;
}

static file_result close_new_file(std::FILE *stream, replacement *r)
{
	int fd = fileno(stream);
	int error = std::fflush(stream) != 0 || std::ferror(stream) ? last_error() : 0;
	bool copy = false;
	failure what = failure::cannot_write;
	if (error == 0 && (error = give_what_the_file_had(r, fd, &copy)) != 0 && no_attribute_room(error))
		what = failure::no_attribute_room;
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
		error = put_in_place(r, copy, held, held_error, &renamed, &touched);
	if (held >= 0)
		close(held);
	if (error != 0 && touched)
		return keep_whole(r, error, &former_mask);
	disarm();
	int left = renamed ? 0 : remove_new_file(r);
	restore_signal_mask(&former_mask);
	if (left != 0)
		return name_new_file_left(r, error != 0 ? failure::new_file_left : failure::written_file_left,
		    error != 0 ? error : left);
	if (error == 0 && renamed && (error = sync_directory(r)) != 0)
		return ended(r, failed(failure::replaced_not_synced, error));
	if (error != 0 && what == failure::no_attribute_room)
		return ended(r, failed(what, error));
	return ended(r, error == 0 ? succeeded : failed_write(error));
}

// The file itself, its bytes all held in memory: cut, written and
// synced. A failed write leaves it cut where it failed, and no byte is
// written after it.
static file_result close_in_place(std::FILE *stream, replacement *r)
{
	long count = std::fflush(stream) == 0 && !std::ferror(stream) ? std::ftell(stream) : -1;
	int error = count < 0 ? last_error() : 0;
	if (std::fclose(stream) != 0 && error == 0)
		error = last_error();
	bool touched = false, write_failed = false;
	if (error == 0)
		error = rewrite(r->in_place, r->input, &touched, [&] {
			int failed_with = write_all(r->in_place, reinterpret_cast<unsigned char *>(r->held),
			    static_cast<std::size_t>(count));
			write_failed = failed_with != 0;
			return failed_with;
		});
	if (close(r->in_place) != 0 && error == 0)
		error = last_error();
	if (write_failed)
		return ended(r, failed(failure::cut_short, error));
	return ended(r, error == 0 ? succeeded : failed_write(error));
}

file_result close_replacement(std::FILE *stream, replacement *r)
{
	return r->how == strategy::write_in_place ? close_in_place(stream, r) : close_new_file(stream, r);
}
