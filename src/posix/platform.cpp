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

struct replacement {
	int dir;                   // the directory of both files: open, or AT_FDCWD
	char *dir_path;            // dir as the output's path gave it, "" or ending in '/'
	char *target;              // the name of the file replaced, in dir
	char name[new_name_size];  // the new file's name, in dir
	file_id input;
	char *new_path;            // the new file's path, once a message names it
};

file_id file_id_of(const struct stat &st);
bool same_file(file_id a, file_id b);

// Finds the entry that path leads to: its directory opened once, and the
// last component's links followed by hand. Nothing after this looks up a
// path again, only names in r->dir.
int find_entry(replacement *r, const char *path);

// Whether the entry, not followed, is still the file that was read:
// ESTALE when it is another.
int check_entry(const replacement *r);

// The file that was read, opened for writing through its entry (ESTALE:
// the entry is another file now).
int open_target(const replacement *r, int *fd);

// Closes the directory and frees the names; r->new_path stays, for the
// message that names it.
void release(replacement *r);

// dir_path and name: the new file's path, as the output's was given (null
// for want of memory).
char *new_file_path(const replacement *r);

// All of them, until restore_signal_mask.
void block_signals(sigset_t *former);
void restore_signal_mask(const sigset_t *former);

// With signals blocked, once the new file name is made in dir: each signal
// that ends the process by default, and is not ignored, removes it first.
void arm(int dir, const char (&name)[new_name_size]);

// With signals blocked: the actions are back as they were, and whatever
// happens to the file next is done once, by the caller.
void disarm();

void use_binary_standard_streams()
{
}

bool is_system_help_option(const char *)
{
	return false;
}

std::size_t read_some(std::FILE *in, unsigned char *buffer, std::size_t size,
    int *error)
{
	ssize_t n;
	do
		n = read(fileno(in), buffer, size);
	while (n < 0 && errno == EINTR);
	if (n < 0) {
		*error = last_error();
		return 0;
	}
	return static_cast<std::size_t>(n);
}

file_id file_id_of(const struct stat &st)
{
	return {S_ISREG(st.st_mode), static_cast<unsigned long long>(st.st_dev),
	    static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long>(st.st_nlink),
	    static_cast<unsigned long>(st.st_mode & 07777), static_cast<unsigned long>(st.st_uid),
	    static_cast<unsigned long>(st.st_gid)};
}

file_id stream_file_id(std::FILE *stream)
{
	struct stat st;
	return fstat(fileno(stream), &st) == 0 ? file_id_of(st) : file_id{};
}

bool same_file(file_id a, file_id b)
{
	return a.regular && b.regular && a.device == b.device && a.index == b.index;
}

bool leads_to_input(const char *path, bool named_as_input, file_id input)
{
	struct stat st;
	return input.regular &&
	    (named_as_input || (fstatat(AT_FDCWD, path, &st, 0) == 0 && same_file(file_id_of(st), input)));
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

void block_signals(sigset_t *former)
{
	sigset_t all;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, former);
}

void restore_signal_mask(const sigset_t *former)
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

void arm(int dir, const char (&name)[new_name_size])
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

void disarm()
{
	armed = 0;
	for (int sig = 1; sig < signal_capacity; sig++)
		if (handled[sig])
			sigaction(sig, &former_actions[sig], nullptr);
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

// text and then more, in one new string: null for want of memory.
static char *joined(const char *text, const char *more, std::size_t more_length)
{
	std::size_t length = text != nullptr ? std::strlen(text) : 0;
	char *whole = static_cast<char *>(std::malloc(length + more_length + 1));
	if (whole != nullptr) {
		if (length > 0)
			std::memcpy(whole, text, length);
		std::memcpy(whole + length, more, more_length);
		whole[length + more_length] = '\0';
	}
	return whole;
}

constexpr int link_limit = 40;

// Moves r->dir to the directory part of path (relative to it, unless
// absolute); *name is what follows it: "" when there is nothing.
static int enter_directory(replacement *r, const char *path, const char **name)
{
	std::size_t dir_length = std::strlen(path);
	while (dir_length > 0 && path[dir_length - 1] != '/')
		dir_length--;
	*name = path + dir_length;
	if (dir_length == 0)
		return 0;
	char *dir_name = copy_of(path, dir_length);
	if (dir_name == nullptr)
		return ENOMEM;
	int dir = openat(r->dir, dir_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int error = dir < 0 ? last_error() : 0;
	std::free(dir_name);
	if (error != 0)
		return error;
	char *dir_path = joined(path[0] == '/' ? nullptr : r->dir_path, path, dir_length);
	if (dir_path == nullptr) {
		close(dir);
		return ENOMEM;
	}
	std::free(r->dir_path);
	r->dir_path = dir_path;
	if (r->dir != AT_FDCWD)
		close(r->dir);
	r->dir = dir;
	return 0;
}

// What the link name in dir holds, which lstat said was st: ESTALE when it
// has grown since, as it does when the names are moving.
static int read_link(int dir, const char *name, const struct stat &st, char **text)
{
	std::size_t size = static_cast<std::size_t>(st.st_size) + 1;
	char *link = static_cast<char *>(std::malloc(size));
	if (link == nullptr)
		return ENOMEM;
	ssize_t n = readlinkat(dir, name, link, size);
	int error = n < 0 ? last_error() : static_cast<std::size_t>(n) >= size ? ESTALE : 0;
	if (error != 0) {
		std::free(link);
		return error;
	}
	link[n] = '\0';
	*text = link;
	return 0;
}

// The last component's links are read by hand, each in the directory it
// is in, a bounded number of times.
int find_entry(replacement *r, const char *path)
{
	r->dir = AT_FDCWD;
	r->dir_path = nullptr;
	r->target = nullptr;
	char *text = copy_of(path, std::strlen(path));
	int error = text == nullptr ? ENOMEM : 0;
	for (int links = 0; error == 0; links++) {
		const char *name;
		struct stat st;
		if ((error = enter_directory(r, text, &name)) != 0)
			break;
		if (*name == '\0') {
			error = EISDIR;
			break;
		}
		if (fstatat(r->dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
			error = last_error();
			break;
		}
		if (!S_ISLNK(st.st_mode)) {
			r->target = copy_of(name, std::strlen(name));
			error = r->target == nullptr ? ENOMEM : 0;
			break;
		}
		if (links == link_limit) {
			error = ELOOP;
			break;
		}
		char *link = nullptr;
		error = read_link(r->dir, name, st, &link);
		std::free(text);
		text = link;
	}
	std::free(text);
	return error;
}

int check_entry(const replacement *r)
{
	struct stat st;
	if (fstatat(r->dir, r->target, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return last_error();
	return same_file(file_id_of(st), r->input) ? 0 : ESTALE;
}

int open_target(const replacement *r, int *fd)
{
	*fd = openat(r->dir, r->target, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (*fd < 0)
		return last_error();
	struct stat st;
	if (fstat(*fd, &st) != 0 || !same_file(file_id_of(st), r->input)) {
		close(*fd);
		*fd = -1;
		return ESTALE;
	}
	return 0;
}

void release(replacement *r)
{
	if (r->dir != AT_FDCWD)
		close(r->dir);
	r->dir = AT_FDCWD;
	std::free(r->target);
	std::free(r->dir_path);
	r->target = nullptr;
	r->dir_path = nullptr;
}

char *new_file_path(const replacement *r)
{
	return joined(r->dir_path, r->name, std::strlen(r->name));
}

static replacement current;

static bool no_new_file_allowed(int error)
{
	return error == EACCES || error == EPERM || error == EROFS;
}

// The probe's refusal is the file's own; a name that leads elsewhere by
// then is a write that cannot be made.
static failure refusal(int error)
{
	return error == ESTALE || error == ELOOP ? failure::cannot_write : failure::cannot_open;
}

static file_result open_in_place(replacement *r, std::FILE **stream)
{
	int fd;
	int error = open_target(r, &fd);
	release(r);
	if (error != 0)
		return failed(refusal(error), error);
	if (ftruncate(fd, 0) != 0 || (*stream = fdopen(fd, "wb")) == nullptr) {
		error = last_error();
		close(fd);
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

static void discard_new_file(const replacement *r, int fd)
{
	unlinkat(r->dir, r->name, 0);
	close(fd);
}

file_result open_over_input(const char *path, file_id input, std::FILE **stream,
    replacement **made)
{
	replacement *r = &current;
	r->input = input;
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
	close(probe);
	// A file of several names is written in place, so that all of them
	// go on naming one file.
	if (input.links > 1)
		return open_in_place(r, stream);

	sigset_t former_mask;
	block_signals(&former_mask);
	int fd;
	if ((error = make_new_file(r, &fd)) != 0) {
		restore_signal_mask(&former_mask);
		if (no_new_file_allowed(error))
			return open_in_place(r, stream);
		release(r);
		return failed(failure::cannot_write, error);
	}
	if (!give_input_owner(fd, input)) {
		discard_new_file(r, fd);
		restore_signal_mask(&former_mask);
		return open_in_place(r, stream);
	}
	if (fchmod(fd, static_cast<mode_t>(input.mode)) != 0 ||
	    (*stream = fdopen(fd, "wb")) == nullptr) {
		error = last_error();
		discard_new_file(r, fd);
		restore_signal_mask(&former_mask);
		release(r);
		return failed(failure::cannot_write, error);
	}
	arm(r->dir, r->name);
	restore_signal_mask(&former_mask);
	*made = r;
	return succeeded;
}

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
