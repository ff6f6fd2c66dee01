// The platform on Windows.
#include "platform.h"
#include "platform_system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

bool is_separator(char c) { return c == '/' || c == '\\'; }

void use_binary_standard_streams()
{
	_setmode(_fileno(stdin), _O_BINARY);
	_setmode(_fileno(stdout), _O_BINARY);
	_setmode(_fileno(stderr), _O_BINARY);
}

bool is_system_help_option(const char *arg)
{
	return std::strcmp(arg, "/?") == 0;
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
char *resolve_links(const char *path)
{
	return _strdup(path);
}

// The new file takes its access rights from the directory, as any file
// made there; the target is writable, or it would not be replaced.
std::FILE *create_file_like(char *name, const char *)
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
