// The output over the file that was read, on POSIX systems: a new file
// beside it, or the file itself where the system allows no new one
// (replacement_table.h).
#include "replacement.h"
#include "attributes.h"
#include "signals.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// A status read again this many times while attributes are read is
// moving: the run does not go on with a mix.
constexpr int consistent_read_attempts = 4;

static bool no_new_file_allowed(int error)
{
	return error == EACCES || error == EPERM || error == EROFS;
}

// The probe's refusal is the file's own; a name that leads elsewhere by
// then, or a want of descriptors or memory, is a write that cannot be made
// now.
static failure refusal(int error)
{
	switch (error) {
	case ESTALE:
	case ELOOP:
	case EMFILE:
	case ENFILE:
	case ENOMEM:
		return failure::cannot_write;
	default:
		return failure::cannot_open;
	}
}

// Whether the file-size limit leaves room for size bytes: known before
// anything is cut.
static bool size_allowed(std::size_t size)
{
	struct rlimit limit;
	return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
	    static_cast<unsigned long long>(size) <= static_cast<unsigned long long>(limit.rlim_cur);
}

// The file itself, opened through its entry and left as it is until the
// close: the output's stream is hold, in memory, written to the file
// then, after it is cut.
static file_result open_in_place(replacement *r, hold_buffer hold, std::FILE **stream,
    replacement **made)
{
	if (!size_allowed(hold.output_size))
		return ended(r, failed(failure::cannot_write, EFBIG));
	int error = open_target(r, &r->in_place);
	if (error != 0)
		return ended(r, failed(refusal(error), error));
	if ((*stream = fmemopen(hold.bytes, hold.size, "wb")) == nullptr) {
		error = last_error();
		close(r->in_place);
		return ended(r, failed(failure::cannot_write, error));
	}
	release(r);
	r->held = hold.bytes;
	r->how = strategy::write_in_place;
	*made = r;
	return succeeded;
}

// The new file, with a name no other file has, made with the ending
// signals blocked.
static int make_new_file(replacement *r, int *fd)
{
	// Where the stack and the heap are differs from run to run; a name
	// that is taken all the same is drawn again.
	unsigned long long seed = reinterpret_cast<std::uintptr_t>(&r) ^
	    reinterpret_cast<std::uintptr_t>(r->target) << 20 ^ r->input.index << 40;
	for (unsigned attempt = 0; attempt < 100; attempt++) {
		name_new_file(r->name, seed, attempt);
		*fd = openat(r->dir, r->name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (*fd >= 0)
			return 0;
		if (errno != EEXIST)
			return last_error();
	}
	return EEXIST;
}

// 0, or changed_since_read where the file open at fd no longer has the
// size and last write it was read with.
static int check_unchanged(int fd, const file_id &input)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return last_error();
	return unchanged(file_id_of(st), input) ? 0 : changed_since_read;
}

// The file's attributes, and its owner, group and mode as they were while
// they were read: read again where its status changed meanwhile, or its
// attributes did as they were read, so that what the
// new file is given is one state of the file's, never a mix.
static int read_consistently(int fd, replacement *r)
{
	for (int attempt = 0; attempt < consistent_read_attempts; attempt++) {
		struct stat before, after;
		if (fstat(fd, &before) != 0)
			return last_error();
		if (!unchanged(file_id_of(before), r->input))
			return changed_since_read;
		int error = read_attributes(fd, &r->carried);
		if (error != 0 && error != attributes_changed)
			return error;
		if (fstat(fd, &after) != 0)
			return last_error();
		if (error == 0 && status_changed(before) == status_changed(after)) {
			file_id now = file_id_of(after);
			r->input.mode = now.mode;
			r->input.owner = now.owner;
			r->input.group = now.group;
			return 0;
		}
		free_attributes(r->carried);
		r->carried = nullptr;
	}
	return ESTALE;
}

file_result open_over_input(const char *path, file_id input, hold_buffer hold,
    std::FILE **stream, replacement **made)
{
	*made = nullptr;
	replacement *r = static_cast<replacement *>(std::calloc(1, sizeof *r));
	if (r == nullptr)
		return failed(failure::cannot_write, ENOMEM);
	r->dir = AT_FDCWD;
	r->input = input;
	int error = find_entry(r, path);
	if (error == 0)
		error = check_entry(r);
	if (error != 0)
		return ended(r, failed_write(error));
	// A file that may not be written is refused, as it would be in place.
	int probe;
	if ((error = open_target(r, &probe)) != 0)
		return ended(r, failed(refusal(error), error));
	// A file of several names is written in place, so that all of them
	// go on naming one file: it keeps its own attributes.
	error = input.links > 1 ? check_unchanged(probe, input) : read_consistently(probe, r);
	close(probe);
	if (error != 0)
		return ended(r, failed_write(error));
	if (input.links > 1)
		return open_in_place(r, hold, stream, made);

	sigset_t former_mask;
	block_signals(&former_mask);
	int fd;
	if ((error = make_new_file(r, &fd)) != 0) {
		restore_signal_mask(&former_mask);
		if (no_new_file_allowed(error))
			return open_in_place(r, hold, stream, made);
		return ended(r, failed(failure::cannot_write, error));
	}
	// The directory's default ACL is taken away before any byte is in
	// the file: it is given only what the file read had.
	error = drop_inherited_acl(fd);
	if (error == 0 && (*stream = fdopen(fd, "wb")) == nullptr)
		error = last_error();
	if (error != 0) {
		int left = remove_new_file(r);
		close(fd);
		restore_signal_mask(&former_mask);
		if (left != 0)
			return name_new_file_left(r, failure::new_file_left, error);
		return ended(r, failed(failure::cannot_write, error));
	}
	arm(r->dir, r->name);
	restore_signal_mask(&former_mask);
	r->how = strategy::new_file_and_rename;
	*made = r;
	return succeeded;
}
