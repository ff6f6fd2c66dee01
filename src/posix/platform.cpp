// The platform on POSIX systems: Linux, macOS, the BSDs.
#include "platform.h"
#include "platform_system.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

void use_binary_standard_streams()
{
}

bool is_system_help_option(const char *)
{
	return false;
}

std::size_t read_some(std::FILE *in, unsigned char *buffer, std::size_t size,
    bool *failed)
{
	ssize_t n;
	do
		n = read(fileno(in), buffer, size);
	while (n < 0 && errno == EINTR);
	if (n < 0) {
		*failed = true;
		return 0;
	}
	return static_cast<std::size_t>(n);
}

static file_id stat_file_id(int result, const struct stat &st)
{
	if (result != 0)
		return {};
	return {S_ISREG(st.st_mode), static_cast<unsigned long long>(st.st_dev),
	    static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long>(st.st_nlink),
	    static_cast<unsigned long>(st.st_mode & 07777), static_cast<unsigned long>(st.st_uid),
	    static_cast<unsigned long>(st.st_gid)};
}

file_id stream_file_id(std::FILE *stream)
{
	struct stat st;
	return stat_file_id(fstat(fileno(stream), &st), st);
}

static bool same_file(file_id a, file_id b)
{
	return a.regular && b.regular && a.device == b.device && a.index == b.index;
}

// Whether a signal ends the process by default and can be caught: all do
// but these (SIGKILL and SIGSTOP cannot be caught). Each of the others,
// real-time signals included, removes the new file first while it exists.
static bool ends_by_default(int sig)
{
	switch (sig) {
	case SIGKILL:
	case SIGSTOP:
	case SIGCHLD:
	case SIGCONT:
	case SIGTSTP:
	case SIGTTIN:
	case SIGTTOU:
	case SIGURG:
	case SIGWINCH:
#ifdef SIGINFO
	case SIGINFO:
#endif
#ifdef SIGTHR
	case SIGTHR:
#endif
#ifdef SIGLIBRT
	case SIGLIBRT:
#endif
#if defined(SIGIO) && !defined(SIGPOLL)
	case SIGIO:  // ignored by default where it is not SIGPOLL
#endif
		return false;
	default:
		return true;
	}
}

// Signal numbers run below NSIG where the system tells it, which POSIX
// does not ask of it; sigaction refuses a number that is no signal.
#ifdef NSIG
constexpr int signal_capacity = NSIG < 128 ? NSIG : 128;
#else
constexpr int signal_capacity = 128;
#endif
static struct sigaction former_actions[signal_capacity];
static bool handled[signal_capacity];

// What the handler removes: set before armed, read only while it is.
static volatile sig_atomic_t armed;
static int armed_dir;
static char armed_name[new_name_size];

// All of them, while the new file is made, put in place or removed.
static void block_signals(sigset_t *former)
{
	sigset_t all;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, former);
}

static void restore_signal_mask(const sigset_t *former)
{
	sigprocmask(SIG_SETMASK, former, nullptr);
}

// Reset to the default on entry (SA_RESETHAND), so that the signal raised
// again ends the process once the handler returns, as it would have.
extern "C" void remove_and_end(int sig)
{
	if (armed) {
		armed = 0;
		unlinkat(armed_dir, armed_name, 0);
	}
	raise(sig);
}

// With signals blocked, as from before the file was made.
static void arm(int dir, const char *name)
{
	armed_dir = dir;
	std::memcpy(armed_name, name, new_name_size);
	armed = 1;
	struct sigaction action = {};
	action.sa_handler = remove_and_end;
	action.sa_flags = SA_RESETHAND;
	sigfillset(&action.sa_mask);
	for (int sig = 1; sig < signal_capacity; sig++) {
		handled[sig] = false;
		if (!ends_by_default(sig) || sigaction(sig, nullptr, &former_actions[sig]) != 0 ||
		    former_actions[sig].sa_handler == SIG_IGN)
			continue;  // ignored stays ignored
		handled[sig] = sigaction(sig, &action, nullptr) == 0;
	}
}

// With signals blocked: whatever happens to the file next is
// done once, by the caller.
static void disarm()
{
	armed = 0;
	for (int sig = 1; sig < signal_capacity; sig++)
		if (handled[sig])
			sigaction(sig, &former_actions[sig], nullptr);
}

struct replacement {
	int dir;                     // the directory of both files: open, or AT_FDCWD
	char *target;                // the name of the file replaced, in dir
	char *shown;                 // the new file's path, for a message
	char name[new_name_size];    // the new file's name, in dir
	file_id input;
	char *kept;                  // the new file's path, when it is left whole
};

static replacement current;

static void release(replacement *r)
{
	if (r->dir != AT_FDCWD)
		close(r->dir);
	r->dir = AT_FDCWD;
	std::free(r->target);
	std::free(r->shown);
	r->target = nullptr;
	r->shown = nullptr;
}

// Keeps errno.
static void release_keeping_errno(replacement *r)
{
	int error = errno;
	release(r);
	errno = error;
}

static char *copy_of(const char *text, std::size_t length)
{
	char *copy = static_cast<char *>(std::malloc(length + 1));
	if (copy != nullptr) {
		std::memcpy(copy, text, length);
		copy[length] = '\0';
	}
	return copy;
}

constexpr int link_limit = 40;

// Moves r->dir to the directory part of path (relative to it, unless
// absolute) and returns the last component: "" when there is none.
static const char *enter_directory(replacement *r, const char *path)
{
	std::size_t dir_length = std::strlen(path);
	while (dir_length > 0 && path[dir_length - 1] != '/')
		dir_length--;
	if (dir_length == 0)
		return path;
	char *dir_path = copy_of(path, dir_length);
	std::size_t shown_length = path[0] == '/' || r->shown == nullptr ? 0 : std::strlen(r->shown);
	char *shown = static_cast<char *>(std::malloc(shown_length + dir_length + 1));
	int dir = dir_path && shown ? openat(r->dir, dir_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
	int error = errno;
	std::free(dir_path);
	if (dir < 0) {
		std::free(shown);
		errno = error;
		return nullptr;
	}
	if (shown_length > 0)
		std::memcpy(shown, r->shown, shown_length);
	std::memcpy(shown + shown_length, path, dir_length);
	shown[shown_length + dir_length] = '\0';
	std::free(r->shown);
	r->shown = shown;
	if (r->dir != AT_FDCWD)
		close(r->dir);
	r->dir = dir;
	return path + dir_length;
}

// Finds the entry that path leads to: its directory opened once, and the
// last component's links read by hand, each in the directory it is in, a
// bounded number of times. Nothing after this looks up a path again.
static bool find_entry(replacement *r, const char *path)
{
	r->dir = AT_FDCWD;
	r->target = nullptr;
	r->shown = nullptr;
	char *text = copy_of(path, std::strlen(path));
	for (int links = 0; text != nullptr; links++) {
		const char *name = enter_directory(r, text);
		if (name == nullptr)
			break;
		if (*name == '\0') {
			errno = EISDIR;
			break;
		}
		struct stat st;
		if (fstatat(r->dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
			break;
		if (!S_ISLNK(st.st_mode)) {
			r->target = copy_of(name, std::strlen(name));
			std::free(text);
			return r->target != nullptr;
		}
		if (links == link_limit) {
			errno = ELOOP;
			break;
		}
		std::size_t size = static_cast<std::size_t>(st.st_size) + 1;
		char *link = static_cast<char *>(std::malloc(size));
		ssize_t n = link ? readlinkat(r->dir, name, link, size) : -1;
		std::free(text);
		text = nullptr;
		if (n < 0 || static_cast<std::size_t>(n) >= size) {
			// A link that grew since it was seen: the names are moving.
			if (n >= 0)
				errno = ESTALE;
			std::free(link);
			break;
		}
		link[n] = '\0';
		text = link;
	}
	int error = errno;
	std::free(text);
	errno = error;
	return false;
}

// Whether the entry, not followed, is still the file that was read; errno
// ESTALE when it is another.
static bool entry_is_input(const replacement *r)
{
	struct stat st;
	if (fstatat(r->dir, r->target, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return false;
	if (same_file(stat_file_id(0, st), r->input))
		return true;
	errno = ESTALE;
	return false;
}

// The file that was read, opened for writing through its entry: -1 with
// errno (ESTALE: the entry is another file now).
static int open_target(const replacement *r)
{
	int fd = openat(r->dir, r->target, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	struct stat st;
	if (fstat(fd, &st) != 0 || !same_file(stat_file_id(0, st), r->input)) {
		close(fd);
		errno = ESTALE;
		return -1;
	}
	return fd;
}

static bool no_new_file_allowed(int error)
{
	return error == EACCES || error == EPERM || error == EROFS;
}

// The new file, with a name no other file has, made with the ending
// signals blocked.
static int make_new_file(replacement *r)
{
	// Where the stack and the heap are differs from run to run; a name
	// that is taken all the same is drawn again.
	unsigned long long seed = reinterpret_cast<std::uintptr_t>(&r) ^
	    reinterpret_cast<std::uintptr_t>(r->target) << 20 ^ r->input.index << 40;
	for (unsigned attempt = 0; attempt < 100; attempt++) {
		name_new_file(r->name, seed, attempt);
		int fd = openat(r->dir, r->name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd >= 0 || errno != EEXIST)
			return fd;
	}
	return -1;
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

static output_state open_in_place(replacement *r, std::FILE **stream)
{
	int fd = open_target(r);
	int error = errno;
	release(r);
	if (fd < 0) {
		errno = error;
		return error == ESTALE || error == ELOOP ? output_write_failed : output_open_failed;
	}
	if (ftruncate(fd, 0) != 0 || (*stream = fdopen(fd, "wb")) == nullptr) {
		error = errno;
		close(fd);
		errno = error;
		return output_write_failed;
	}
	return output_in_place;
}

output_state open_over_input(const char *path, bool named_as_input, file_id input,
    std::FILE **stream, replacement **made)
{
	struct stat st;
	if (!input.regular ||
	    (!named_as_input &&
		!(fstatat(AT_FDCWD, path, &st, 0) == 0 && same_file(stat_file_id(0, st), input))))
		return output_other;
	// From here the name is the input's: whatever it leads to now must
	// be the file that was read, or nothing is written.
	replacement *r = &current;
	r->input = input;
	if (!find_entry(r, path) || !entry_is_input(r)) {
		release_keeping_errno(r);
		return output_write_failed;
	}
	// A file that may not be written is refused, as it would be in place.
	int probe = open_target(r);
	if (probe < 0) {
		int error = errno;
		release(r);
		errno = error;
		return error == ESTALE || error == ELOOP ? output_write_failed : output_open_failed;
	}
	close(probe);
	// A file of several names is written in place, so that all of them
	// go on naming one file.
	if (input.links > 1)
		return open_in_place(r, stream);

	sigset_t former_mask;
	block_signals(&former_mask);
	int fd = make_new_file(r);
	if (fd < 0) {
		int error = errno;
		restore_signal_mask(&former_mask);
		if (no_new_file_allowed(error))
			return open_in_place(r, stream);
		release(r);
		errno = error;
		return output_write_failed;
	}
	bool owned = give_input_owner(fd, input);
	if (!owned || fchmod(fd, static_cast<mode_t>(input.mode)) != 0 ||
	    (*stream = fdopen(fd, "wb")) == nullptr) {
		int error = errno;
		unlinkat(r->dir, r->name, 0);
		close(fd);
		restore_signal_mask(&former_mask);
		if (!owned)
			return open_in_place(r, stream);
		release(r);
		errno = error;
		return output_write_failed;
	}
	arm(r->dir, r->name);
	restore_signal_mask(&former_mask);
	*made = r;
	return output_replacing;
}

static bool sync_file(int fd)
{
#ifdef F_FULLFSYNC
	// Where fsync leaves the data in the drive's cache.
	if (fcntl(fd, F_FULLFSYNC) == 0)
		return true;
#endif
	return fsync(fd) == 0;
}

// Makes the rename durable. A directory that cannot be synced where its
// file system has no such thing (EINVAL) is as durable as it gets.
static bool sync_directory(const replacement *r)
{
	int dir = r->dir == AT_FDCWD ? openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : r->dir;
	if (dir < 0)
		return false;
	bool synced = fsync(dir) == 0 || errno == EINVAL;
	int error = errno;
	if (dir != r->dir)
		close(dir);
	errno = error;
	return synced;
}

// Rewrites the file that was read with the new file's bytes, for a file
// that cannot be renamed over (a file mounted on its own).
static bool copy_over_target(const replacement *r)
{
	int from_fd = openat(r->dir, r->name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	std::FILE *from = from_fd >= 0 ? fdopen(from_fd, "rb") : nullptr;
	if (from == nullptr) {
		if (from_fd >= 0)
			close(from_fd);
		return false;
	}
	int to_fd = open_target(r);
	std::FILE *to = to_fd >= 0 && ftruncate(to_fd, 0) == 0 ? fdopen(to_fd, "wb") : nullptr;
	bool copied = to != nullptr;
	if (!copied && to_fd >= 0)
		close(to_fd);
	unsigned char buffer[8192];
	std::size_t n;
	while (copied && (n = std::fread(buffer, 1, sizeof buffer, from)) > 0)
		copied = std::fwrite(buffer, 1, n, to) == n;
	copied = copied && !std::ferror(from) && std::fflush(to) == 0 && sync_file(fileno(to));
	int error = errno;
	if (to != nullptr && std::fclose(to) != 0 && copied) {
		copied = false;
		error = errno;
	}
	std::fclose(from);
	errno = error;
	return copied;
}

bool close_replacement(std::FILE *stream, replacement *r, const char **kept)
{
	*kept = nullptr;
	bool written = std::fflush(stream) == 0 && !std::ferror(stream) && sync_file(fileno(stream));
	int error = errno;
	if (std::fclose(stream) != 0 && written) {
		written = false;
		error = errno;
	}
	// Signals wait until the new file is in its place or gone, so that it
	// is removed once, and never under a name that is another's by then.
	sigset_t former_mask;
	block_signals(&former_mask);
	bool renamed = false;
	if (written && !entry_is_input(r)) {
		written = false;
		error = errno;
	} else if (written) {
		renamed = renameat(r->dir, r->name, r->dir, r->target) == 0;
		error = errno;
		if (!renamed && error != EBUSY && error != EXDEV)
			written = false;
	}
	if (written && !renamed && !copy_over_target(r)) {
		// The file read is lost, but not the image: it stays beside it.
		error = errno;
		disarm();
		restore_signal_mask(&former_mask);
		std::size_t dir_length = r->shown ? std::strlen(r->shown) : 0;
		char *shown = static_cast<char *>(std::malloc(dir_length + new_name_size));
		if (shown != nullptr) {
			if (dir_length > 0)
				std::memcpy(shown, r->shown, dir_length);
			std::memcpy(shown + dir_length, r->name, new_name_size);
		}
		r->kept = shown;
		*kept = shown;
		release(r);
		errno = error;
		return false;
	}
	disarm();
	if (!renamed)
		unlinkat(r->dir, r->name, 0);
	restore_signal_mask(&former_mask);
	if (renamed && !sync_directory(r)) {
		written = false;
		error = errno;
	}
	release(r);
	errno = error;
	return written;
}
