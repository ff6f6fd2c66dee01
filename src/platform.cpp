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
#include <sys/stat.h>
#include <unistd.h>

static bool is_separator(char c) { return c == '/'; }

#endif

// "DIR/.NAME.XXXXXX" for "DIR/NAME": hidden while it is being written.
static char *name_beside(const char *target)
{
	std::size_t length = std::strlen(target);
	std::size_t name_at = length;
	while (name_at > 0 && !is_separator(target[name_at - 1]))
		name_at--;
	static const char suffix[] = ".XXXXXX";
	char *name = static_cast<char *>(std::malloc(length + 1 + sizeof suffix));
	if (name == nullptr)
		return nullptr;
	std::memcpy(name, target, name_at);
	name[name_at] = '.';
	std::memcpy(name + name_at + 1, target + name_at, length - name_at);
	std::memcpy(name + length + 1, suffix, sizeof suffix);
	return name;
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
	    static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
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

std::FILE *create_file_beside(const char *path, char **new_path, char **target_path)
{
	char *target = _strdup(path);
	char *name = target ? name_beside(target) : nullptr;
	std::FILE *stream = nullptr;
	if (name != nullptr && _mktemp_s(name, std::strlen(name) + 1) == 0) {
		int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
		    _S_IREAD | _S_IWRITE);
		if (fd >= 0 && (stream = _fdopen(fd, "wb")) == nullptr) {
			_close(fd);
			std::remove(name);
		}
	}
	if (stream == nullptr) {
		std::free(name);
		std::free(target);
		return nullptr;
	}
	*new_path = name;
	*target_path = target;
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
	errno = EACCES;
	return false;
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
	    static_cast<unsigned long long>(st.st_ino)};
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

std::FILE *create_file_beside(const char *path, char **new_path, char **target_path)
{
	char *target = realpath(path, nullptr);
	char *name = target ? name_beside(target) : nullptr;
	struct stat st;
	std::FILE *stream = nullptr;
	if (name != nullptr && stat(target, &st) == 0) {
		int fd = mkstemp(name);
		if (fd >= 0) {
			// Owner and group first, since changing them may clear the
			// set-id bits; where they cannot be kept, the file stays ours.
			int owner_kept = fchown(fd, st.st_uid, st.st_gid);
			(void)owner_kept;
			if (fchmod(fd, st.st_mode & 07777) == 0)
				stream = fdopen(fd, "wb");
			if (stream == nullptr) {
				close(fd);
				unlink(name);
			}
		}
	}
	if (stream == nullptr) {
		std::free(name);
		std::free(target);
		return nullptr;
	}
	*new_path = name;
	*target_path = target;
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

#endif
