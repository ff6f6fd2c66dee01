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

std::size_t read_some(std::FILE *in, unsigned char *buffer, std::size_t size,
    bool *failed)
{
	unsigned want = size > 0x40000000 ? 0x40000000 : static_cast<unsigned>(size);
	int n = _read(_fileno(in), buffer, want);
	if (n < 0) {
		*failed = true;
		return 0;
	}
	return static_cast<std::size_t>(n);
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
	    info.nNumberOfLinks, 0, 0, 0};
}

file_id stream_file_id(std::FILE *stream)
{
	return handle_file_id(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

static bool same_file(file_id a, file_id b)
{
	return a.regular && b.regular && a.device == b.device && a.index == b.index;
}

static const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The entry itself, a link of Windows' own included: such a link is
// replaced itself, not the file it leads to.
static HANDLE open_entry(const char *path, DWORD access)
{
	return CreateFileA(path, access, share_all, nullptr, OPEN_EXISTING,
	    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

static int errno_of(DWORD error)
{
	switch (error) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
		return ENOENT;
	case ERROR_DISK_FULL:
	case ERROR_HANDLE_DISK_FULL:
		return ENOSPC;
	case ERROR_TOO_MANY_OPEN_FILES:
		return EMFILE;
	case ERROR_NOT_ENOUGH_MEMORY:
	case ERROR_OUTOFMEMORY:
		return ENOMEM;
	case ERROR_FILENAME_EXCED_RANGE:
	case ERROR_BUFFER_OVERFLOW:
		return ENAMETOOLONG;
	case ERROR_NOT_SAME_DEVICE:
		return EXDEV;
	case ERROR_SHARING_VIOLATION:
	case ERROR_LOCK_VIOLATION:
		return EBUSY;
	case ERROR_ACCESS_DENIED:
	case ERROR_WRITE_PROTECT:
		return EACCES;
	default:
		return EIO;
	}
}

struct replacement {
	char *target;               // the full path of the file replaced
	char *new_path;             // the new file beside it
	HANDLE handle;              // the new file, while it is written
	bool marked;                // to go with its last handle
	file_id input;
};

static replacement current;

// Ctrl+C and the like end the process from a thread of their own: they
// wait for the new file to be put in place or removed, and otherwise mark
// it to go with its last handle.
static CRITICAL_SECTION finishing;
static HANDLE armed_handle = INVALID_HANDLE_VALUE;

static bool mark_for_removal(HANDLE handle, bool removed)
{
	FILE_DISPOSITION_INFO disposition = {removed};
	return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
	    sizeof disposition) != 0;
}

static BOOL WINAPI remove_on_console_event(DWORD)
{
	EnterCriticalSection(&finishing);
	if (armed_handle != INVALID_HANDLE_VALUE)
		mark_for_removal(armed_handle, true);
	LeaveCriticalSection(&finishing);
	return FALSE;
}

static void release(replacement *r)
{
	std::free(r->target);
	std::free(r->new_path);
	r->target = nullptr;
	r->new_path = nullptr;
}

// Whether the entry, not followed, is still the file that was read.
static bool entry_is_input(const replacement *r)
{
	HANDLE entry = open_entry(r->target, 0);
	if (entry == INVALID_HANDLE_VALUE) {
		errno = errno_of(GetLastError());
		return false;
	}
	bool same = same_file(handle_file_id(entry), r->input);
	CloseHandle(entry);
	if (!same)
		errno = EEXIST;
	return same;
}

// The file that was read, for writing through its entry.
static HANDLE open_target(const replacement *r)
{
	HANDLE target = open_entry(r->target, GENERIC_WRITE);
	if (target == INVALID_HANDLE_VALUE) {
		errno = errno_of(GetLastError());
		return target;
	}
	if (!same_file(handle_file_id(target), r->input)) {
		CloseHandle(target);
		errno = EEXIST;
		return INVALID_HANDLE_VALUE;
	}
	return target;
}

static std::FILE *stream_of(HANDLE handle)
{
	int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
	if (fd < 0) {
		CloseHandle(handle);
		return nullptr;
	}
	std::FILE *stream = _fdopen(fd, "wb");
	if (stream == nullptr)
		_close(fd);
	return stream;
}

static output_state open_in_place(replacement *r, std::FILE **stream)
{
	HANDLE target = open_target(r);
	release(r);
	if (target == INVALID_HANDLE_VALUE)
		return errno == EEXIST ? output_write_failed : output_open_failed;
	if (!SetEndOfFile(target)) {
		errno = errno_of(GetLastError());
		CloseHandle(target);
		return output_write_failed;
	}
	*stream = stream_of(target);
	return *stream != nullptr ? output_in_place : output_write_failed;
}

// The full path of the new file beside target, and the file, made only
// where no other has its name.
static HANDLE make_new_file(replacement *r)
{
	std::size_t dir_length = std::strlen(r->target);
	while (dir_length > 0 && r->target[dir_length - 1] != '\\' && r->target[dir_length - 1] != '/')
		dir_length--;
	r->new_path = static_cast<char *>(std::malloc(dir_length + new_name_size));
	if (r->new_path == nullptr) {
		errno = ENOMEM;
		return INVALID_HANDLE_VALUE;
	}
	std::memcpy(r->new_path, r->target, dir_length);
	LARGE_INTEGER now;
	QueryPerformanceCounter(&now);
	unsigned long long seed = static_cast<unsigned long long>(now.QuadPart) ^
	    static_cast<unsigned long long>(GetCurrentProcessId()) << 40;
	for (unsigned attempt = 0; attempt < 100; attempt++) {
		char name[new_name_size];
		name_new_file(name, seed, attempt);
		std::memcpy(r->new_path + dir_length, name, new_name_size);
		HANDLE made = CreateFileA(r->new_path, GENERIC_READ | GENERIC_WRITE | DELETE,
		    FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
		if (made != INVALID_HANDLE_VALUE)
			return made;
		DWORD error = GetLastError();
		if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
			errno = errno_of(error);
			return made;
		}
	}
	errno = EEXIST;
	return INVALID_HANDLE_VALUE;
}

output_state open_over_input(const char *path, bool named_as_input, file_id input,
    std::FILE **stream, replacement **made)
{
	if (!input.regular)
		return output_other;
	// A drive-relative path (C:x.bin) is taken on its own drive. A full
	// path too long for the system's calls is left as given.
	DWORD size = GetFullPathNameA(path, 0, nullptr, nullptr);
	replacement *r = &current;
	r->input = input;
	r->new_path = nullptr;
	r->target = static_cast<char *>(std::malloc(size > 0 && size <= MAX_PATH ? size : std::strlen(path) + 1));
	if (r->target == nullptr)
		return output_other;
	if (size == 0 || size > MAX_PATH || GetFullPathNameA(path, size, r->target, nullptr) >= size)
		std::strcpy(r->target, path);
	if (!named_as_input) {
		HANDLE entry = CreateFileA(r->target, 0, share_all, nullptr, OPEN_EXISTING,
		    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
		bool same = same_file(handle_file_id(entry), input);
		if (entry != INVALID_HANDLE_VALUE)
			CloseHandle(entry);
		if (!same) {
			release(r);
			return output_other;
		}
	}
	// From here the name is the input's: it must still be the file read,
	// and one that may be written.
	HANDLE probe = open_target(r);
	if (probe == INVALID_HANDLE_VALUE) {
		release(r);
		return errno == EEXIST ? output_write_failed : output_open_failed;
	}
	CloseHandle(probe);
	if (input.links > 1)
		return open_in_place(r, stream);

	InitializeCriticalSection(&finishing);
	HANDLE handle = make_new_file(r);
	if (handle == INVALID_HANDLE_VALUE) {
		if (errno == EACCES)
			return open_in_place(r, stream);
		int error = errno;
		release(r);
		errno = error;
		return output_write_failed;
	}
	// Gone with its last handle until it is whole, however the process
	// ends; where that cannot be asked for, a console event still marks it.
	r->marked = mark_for_removal(handle, true);
	armed_handle = handle;
	SetConsoleCtrlHandler(remove_on_console_event, TRUE);
	r->handle = handle;
	*stream = stream_of(handle);
	if (*stream == nullptr) {
		armed_handle = INVALID_HANDLE_VALUE;
		release(r);
		errno = EMFILE;
		return output_write_failed;
	}
	*made = r;
	return output_replacing;
}

// Rewrites the file that was read with the new file's bytes, where it
// cannot be moved over (another volume mounted there).
static bool copy_over_target(const replacement *r)
{
	HANDLE from = CreateFileA(r->new_path, GENERIC_READ, FILE_SHARE_READ, nullptr,
	    OPEN_EXISTING, 0, nullptr);
	if (from == INVALID_HANDLE_VALUE) {
		errno = errno_of(GetLastError());
		return false;
	}
	HANDLE to = open_target(r);
	bool copied = to != INVALID_HANDLE_VALUE && SetEndOfFile(to);
	unsigned char buffer[8192];
	DWORD n = 0, done = 0;
	while (copied && (copied = ReadFile(from, buffer, sizeof buffer, &n, nullptr)) && n > 0)
		copied = WriteFile(to, buffer, n, &done, nullptr) && done == n;
	copied = copied && FlushFileBuffers(to);
	if (!copied && to != INVALID_HANDLE_VALUE)
		errno = errno_of(GetLastError());
	if (to != INVALID_HANDLE_VALUE)
		CloseHandle(to);
	CloseHandle(from);
	return copied;
}

bool close_replacement(std::FILE *stream, replacement *r, const char **kept)
{
	*kept = nullptr;
	bool written = std::fflush(stream) == 0 && !std::ferror(stream) &&
	    _commit(_fileno(stream)) == 0;
	int error = errno;
	// A console event waits until the new file is in place or gone.
	EnterCriticalSection(&finishing);
	if (written && r->marked) {
		r->marked = !mark_for_removal(r->handle, false);
		if (r->marked) {
			written = false;
			error = errno_of(GetLastError());
		}
	}
	armed_handle = INVALID_HANDLE_VALUE;
	if (std::fclose(stream) != 0 && written) {
		written = false;
		error = errno;
	}
	bool moved = false;
	if (written && !entry_is_input(r)) {
		written = false;
		error = errno;
	} else if (written) {
		moved = MoveFileExA(r->new_path, r->target,
		    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
		error = moved ? 0 : errno_of(GetLastError());
		// A file another program holds open is not rewritten under it.
		if (!moved && error != EXDEV)
			written = false;
	}
	if (written && !moved && !copy_over_target(r)) {
		error = errno;
		LeaveCriticalSection(&finishing);
		*kept = r->new_path;
		r->new_path = nullptr;
		release(r);
		errno = error;
		return false;
	}
	// Removed once: by its handle when it was still marked.
	if (!moved && !r->marked)
		DeleteFileA(r->new_path);
	LeaveCriticalSection(&finishing);
	release(r);
	errno = error;
	return written;
}
