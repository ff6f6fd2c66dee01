// The output over the file that was read, on POSIX systems: a new file
// beside it, or the file itself where the system allows no new one.
#include "replacement.h"
#include "attributes.h"
#include "signals.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

static replacement current;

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

// The file itself, truncated. All that is written to it stays in hold
// until the close, and goes out then in one flush, which stops at its first
// failed write: no byte is written after one has failed.
static file_result open_in_place(replacement *r, hold_buffer hold, std::FILE **stream)
{
	int fd;
	int error = open_target(r, &fd);
	release(r);
	if (error != 0)
		return failed(refusal(error), error);
	if ((*stream = fdopen(fd, "wb")) == nullptr) {
		error = last_error();
		close(fd);
		return failed(failure::cannot_write, error);
	}
	if (std::setvbuf(*stream, hold.bytes, _IOFBF, hold.size) != 0 || ftruncate(fd, 0) != 0) {
		error = last_error();
		std::fclose(*stream);
		return failed(failure::cannot_write, error);
	}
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

// Owner and group first, since changing them may clear the set-id bits.
// A file that cannot keep them is not made: its owner could lose it.
static bool give_input_owner(int fd, const file_id &input)
{
	struct stat made;
	uid_t owner = static_cast<uid_t>(input.owner);
	gid_t group = static_cast<gid_t>(input.group);
	return fchown(fd, owner, group) == 0 ||
	    (fstat(fd, &made) == 0 && made.st_uid == owner && made.st_gid == group);
}

// 0, or the errno that kept the new file from being removed: it is then
// named.
static int discard_new_file(const replacement *r, int fd)
{
	int error = unlinkat(r->dir, r->name, 0) == 0 ? 0 : last_error();
	close(fd);
	return error;
}

file_result open_over_input(const char *path, file_id input, hold_buffer hold,
    std::FILE **stream, replacement **made)
{
	replacement *r = &current;
	r->input = input;
	r->carried = nullptr;
	*made = nullptr;
	int error = find_entry(r, path);
	if (error == 0)
		error = check_entry(r);
	if (error != 0) {
		release(r);
		return failed(failure::cannot_write, error);
	}
	// A file that may not be written is refused, as it would be in place.
	int probe;
	if ((error = open_target(r, &probe)) != 0) {
		release(r);
		return failed(refusal(error), error);
	}
	// A file of several names is written in place, so that all of them
	// go on naming one file.
	if (input.links > 1) {
		close(probe);
		return open_in_place(r, hold, stream);
	}
	error = read_attributes(probe, &r->carried);
	close(probe);
	if (error != 0) {
		release(r);
		return failed(failure::cannot_write, error);
	}

	sigset_t former_mask;
	block_signals(&former_mask);
	int fd;
	if ((error = make_new_file(r, &fd)) != 0) {
		restore_signal_mask(&former_mask);
		if (no_new_file_allowed(error))
			return open_in_place(r, hold, stream);
		release(r);
		return failed(failure::cannot_write, error);
	}
	// The ACL before the mode, so that the group's bits, which are the
	// ACL's mask, never give the group what the mask gives the named.
	bool in_place = !give_input_owner(fd, input);
	if (!in_place && (error = give_acl(r->carried, fd)) != 0)
		in_place = refused_attribute(error);
	if (!in_place && error == 0 && fchmod(fd, static_cast<mode_t>(input.mode)) != 0)
		error = last_error();
	if (!in_place && error == 0 && (*stream = fdopen(fd, "wb")) == nullptr)
		error = last_error();
	if (in_place || error != 0) {
		int left = discard_new_file(r, fd);
		restore_signal_mask(&former_mask);
		if (left != 0)
			return name_new_file_left(r, failure::new_file_left, error != 0 ? error : left);
		if (in_place)
			return open_in_place(r, hold, stream);
		release(r);
		return failed(failure::cannot_write, error);
	}
	arm(r->dir, r->name);
	restore_signal_mask(&former_mask);
	*made = r;
	return succeeded;
}
