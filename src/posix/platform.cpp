// The platform on POSIX systems: Linux, macOS, the BSDs.
#include "platform.h"
#include "platform_system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

bool is_separator(char c) { return c == '/'; }

void use_binary_standard_streams()
{
}

bool is_system_help_option(const char *)
{
	return false;
}

std::size_t read_up_to(std::FILE *in, unsigned char *buffer, std::size_t size,
    bool *failed)
{
	int fd = fileno(in);
	std::size_t count = 0;
	*failed = false;
	while (count < size) {
		ssize_t n = read(fd, buffer + count, size - count);
		if (n == 0)
			break;
		if (n < 0) {
			if (errno == EINTR)
				continue;
			*failed = true;
			break;
		}
		count += static_cast<std::size_t>(n);
	}
	return count;
}

static file_id stat_file_id(int result, const struct stat &st)
{
	if (result != 0)
		return {};
	return {S_ISREG(st.st_mode), static_cast<unsigned long long>(st.st_dev),
	    static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long>(st.st_nlink)};
}

file_id stream_file_id(std::FILE *stream)
{
	struct stat st;
	return stat_file_id(fstat(fileno(stream), &st), st);
}

file_id path_file_id(const char *path)
{
	struct stat st;
	return stat_file_id(stat(path, &st), st);
}

char *resolve_links(const char *path)
{
	return realpath(path, nullptr);
}

std::FILE *create_file_like(char *name, const char *target)
{
	struct stat like;
	if (stat(target, &like) != 0)
		return nullptr;
	int fd = mkstemp(name);
	if (fd < 0)
		return nullptr;
	// Owner and group first, since changing them may clear the set-id
	// bits. A file that cannot keep them is not made: its owner could
	// lose it.
	struct stat made;
	bool kept = fchown(fd, like.st_uid, like.st_gid) == 0 ||
	    (fstat(fd, &made) == 0 && made.st_uid == like.st_uid && made.st_gid == like.st_gid);
	std::FILE *stream = nullptr;
	if (kept && fchmod(fd, like.st_mode & 07777) == 0)
		stream = fdopen(fd, "wb");
	if (stream == nullptr) {
		close(fd);
		unlink(name);
	}
	return stream;
}

bool sync_stream(std::FILE *stream)
{
	return fsync(fileno(stream)) == 0;
}

bool replace_file(const char *new_path, const char *target_path)
{
	return std::rename(new_path, target_path) == 0;
}

static const int ending_signals[] = {SIGHUP, SIGINT, SIGTERM, SIGXFSZ};
constexpr std::size_t ending_signal_count = sizeof ending_signals / sizeof ending_signals[0];
static struct sigaction former_actions[ending_signal_count];
static const char *volatile removed_on_signal;

extern "C" void remove_and_raise(int sig)
{
	const char *path = removed_on_signal;
	if (path != nullptr)
		unlink(path);
	signal(sig, SIG_DFL);
	raise(sig);
}

void remove_on_signal(const char *path)
{
	removed_on_signal = path;
	for (std::size_t i = 0; i < ending_signal_count; i++) {
		if (path == nullptr) {
			sigaction(ending_signals[i], &former_actions[i], nullptr);
			continue;
		}
		struct sigaction action = {};
		action.sa_handler = remove_and_raise;
		sigemptyset(&action.sa_mask);
		if (sigaction(ending_signals[i], nullptr, &former_actions[i]) == 0 &&
		    former_actions[i].sa_handler != SIG_IGN)
			sigaction(ending_signals[i], &action, nullptr);
	}
}

