#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

static bool is_separator(char c) { return c == '/' || c == '\\'; }

#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

static bool is_separator(char c) { return c == '/'; }

#endif

// The path, links followed, of the file to be replaced.
static char *resolve_links(const char *path);

// Creates the new file at name, a template ending in XXXXXX, like the file
// at target: its mode, owner and group.
static std::FILE *create_file_like(char *name, const char *target);

// "DIR/.recpack.XXXXXX" for "DIR/NAME": hidden while it is being written,
// and short, so that any name that fits has room beside it.
static char *name_beside(const char *target)
{
	std::size_t dir_length = std::strlen(target);
	while (dir_length > 0 && !is_separator(target[dir_length - 1]))
		dir_length--;
	static const char name[] = ".recpack.XXXXXX";
	char *path = static_cast<char *>(std::malloc(dir_length + sizeof name));
	if (path == nullptr)
		return nullptr;
	std::memcpy(path, target, dir_length);
	std::memcpy(path + dir_length, name, sizeof name);
	return path;
}

std::FILE *create_file_beside(const char *path, char **new_path, char **target_path)
{
	char *target = resolve_links(path);
	char *name = target ? name_beside(target) : nullptr;
	std::FILE *stream = name ? create_file_like(name, target) : nullptr;
	if (stream == nullptr) {
		std::free(name);
		std::free(target);
		return nullptr;
	}
	*new_path = name;
	*target_path = target;
	return stream;
}

#ifdef _WIN32

void use_binary_standard_streams()
{
	_setmode(_fileno(stdin), _O_BINARY);
	_setmode(_fileno(stdout), _O_BINARY);
	_setmode(_fileno(stderr), _O_BINARY);
}

std::size_t read_up_to(std::FILE *in, unsigned char *buffer, std::size_t size,
    bool *failed)
{
	int fd = _fileno(in);
	std::size_t count = 0;
	*failed = false;
	while (count < size) {
		std::size_t want = size - count;
		if (want > 0x40000000)
			want = 0x40000000;
		int n = _read(fd, buffer + count, static_cast<unsigned>(want));
		if (n == 0)
			break;
		if (n < 0) {
			*failed = true;
			break;
		}
		count += static_cast<std::size_t>(n);
	}
	return count;
}

static file_id handle_file_id(HANDLE handle)
{
	BY_HANDLE_FILE_INFORMATION info;
	if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
	    !GetFileInformationByHandle(handle, &info))
		return {};
	return {(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
	    info.dwVolumeSerialNumber,
	    static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
	    info.nNumberOfLinks};
}

file_id stream_file_id(std::FILE *stream)
{
	return handle_file_id(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

file_id path_file_id(const char *path)
{
	HANDLE handle = CreateFileA(path, 0,
	    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	file_id id = handle_file_id(handle);
	if (handle != INVALID_HANDLE_VALUE)
		CloseHandle(handle);
	return id;
}

// The path as given is the one replaced: a link of Windows' own is
// replaced itself, not the file it leads to.
static char *resolve_links(const char *path)
{
	return _strdup(path);
}

// The new file takes its access rights from the directory, as any file
// made there; the target is writable, or it would not be replaced.
static std::FILE *create_file_like(char *name, const char *)
{
	if (_mktemp_s(name, std::strlen(name) + 1) != 0)
		return nullptr;
	int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
	if (fd < 0)
		return nullptr;
	std::FILE *stream = _fdopen(fd, "wb");
	if (stream == nullptr) {
		_close(fd);
		std::remove(name);
	}
	return stream;
}

bool sync_stream(std::FILE *stream)
{
	return _commit(_fileno(stream)) == 0;
}

bool replace_file(const char *new_path, const char *target_path)
{
	if (MoveFileExA(new_path, target_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
		return true;
	switch (GetLastError()) {
	case ERROR_SHARING_VIOLATION:
	case ERROR_LOCK_VIOLATION:
		errno = EBUSY;
		break;
	case ERROR_NOT_SAME_DEVICE:
		errno = EXDEV;
		break;
	case ERROR_DISK_FULL:
		errno = ENOSPC;
		break;
	default:
		errno = EACCES;
		break;
	}
	return false;
}

// A console's Ctrl+C runs its handler on a thread of its own while the
// file is still open, and an open file cannot be removed: nothing to do.
void remove_on_signal(const char *)
{
}

#else

void use_binary_standard_streams()
{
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

static char *resolve_links(const char *path)
{
	return realpath(path, nullptr);
}

static std::FILE *create_file_like(char *name, const char *target)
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

#endif
