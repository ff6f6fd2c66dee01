// The platform on Windows.
#include "platform.h"
#include "platform_system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

file_id handle_file_id(HANDLE handle);
bool same_file(file_id a, file_id b);

// The errno a program's message gives for a Windows error.
int errno_of(DWORD error);

// The errno for the call that has just failed.
inline int last_system_error()
{
	return errno_of(GetLastError());
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct replacement {
	char *target;    // the full path of the file replaced
	char *new_path;  // the new file beside it
	HANDLE handle;   // the new file, while it is written
	bool marked;     // to go with its last handle
	file_id input;
};

// Whether the entry, not followed, is still the file that was read:
// EEXIST when it is another.
int check_entry(const replacement *r);

// The file that was read, for writing through its entry.
int open_target(const replacement *r, HANDLE *target);

void release(replacement *r);

// Marks the new file, or unmarks it, to go with its last handle.
bool mark_for_removal(HANDLE handle, bool removed);

// Ctrl+C and the like end the process from a thread of their own: once
// armed with the new file, they mark it to go with its last handle, and
// between hold and let_through they wait, for it to be put in place or
// removed.
void arm(HANDLE handle);
void hold_console_events();
void disarm();
void let_console_events_through();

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
    int *error)
{
	unsigned want = size > 0x40000000 ? 0x40000000 : static_cast<unsigned>(size);
	int n = _read(_fileno(in), buffer, want);
	if (n < 0) {
		*error = last_error();
		return 0;
	}
	return static_cast<std::size_t>(n);
}

file_id handle_file_id(HANDLE handle)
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

bool same_file(file_id a, file_id b)
{
	return a.regular && b.regular && a.device == b.device && a.index == b.index;
}

bool leads_to_input(const char *path, bool named_as_input, file_id input)
{
	if (!input.regular || named_as_input)
		return input.regular;
	HANDLE entry = CreateFileA(path, 0, share_all, nullptr, OPEN_EXISTING,
	    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	bool same = same_file(handle_file_id(entry), input);
	if (entry != INVALID_HANDLE_VALUE)
		CloseHandle(entry);
	return same;
}

int errno_of(DWORD error)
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

// The entry itself, a link of Windows' own included: such a link is
// replaced itself, not the file it leads to.
static HANDLE open_entry(const char *path, DWORD access)
{
	return CreateFileA(path, access, share_all, nullptr, OPEN_EXISTING,
	    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

int check_entry(const replacement *r)
{
	HANDLE entry = open_entry(r->target, 0);
	if (entry == INVALID_HANDLE_VALUE)
		return last_system_error();
	bool same = same_file(handle_file_id(entry), r->input);
	CloseHandle(entry);
	return same ? 0 : EEXIST;
}

int open_target(const replacement *r, HANDLE *target)
{
	*target = open_entry(r->target, GENERIC_WRITE);
	if (*target == INVALID_HANDLE_VALUE)
		return last_system_error();
	if (!same_file(handle_file_id(*target), r->input)) {
		CloseHandle(*target);
		*target = INVALID_HANDLE_VALUE;
		return EEXIST;
	}
	return 0;
}

void release(replacement *r)
{
	std::free(r->target);
	std::free(r->new_path);
	r->target = nullptr;
	r->new_path = nullptr;
}

static CRITICAL_SECTION finishing;
static bool finishing_made;
static HANDLE armed_handle = INVALID_HANDLE_VALUE;

bool mark_for_removal(HANDLE handle, bool removed)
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

void arm(HANDLE handle)
{
	if (!finishing_made)
		InitializeCriticalSection(&finishing);
	finishing_made = true;
	armed_handle = handle;
	SetConsoleCtrlHandler(remove_on_console_event, TRUE);
}

void hold_console_events()
{
	EnterCriticalSection(&finishing);
}

void disarm()
{
	armed_handle = INVALID_HANDLE_VALUE;
}

void let_console_events_through()
{
	LeaveCriticalSection(&finishing);
}

static replacement current;

// A stream that owns handle, which is closed when there can be none.
static int stream_of(HANDLE handle, std::FILE **stream)
{
	int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
	if (fd < 0) {
		int error = last_error();
		CloseHandle(handle);
		return error;
	}
	*stream = _fdopen(fd, "wb");
	if (*stream != nullptr)
		return 0;
	int error = last_error();
	_close(fd);
	return error;
}

// The probe's refusal is the file's own; a name that leads elsewhere by
// then is a write that cannot be made.
static failure refusal(int error)
{
	return error == EEXIST ? failure::cannot_write : failure::cannot_open;
}

static file_result open_in_place(replacement *r, std::FILE **stream)
{
	HANDLE target;
	int error = open_target(r, &target);
	release(r);
	if (error != 0)
		return failed(refusal(error), error);
	if (!SetEndOfFile(target)) {
		error = last_system_error();
		CloseHandle(target);
		return failed(failure::cannot_write, error);
	}
	error = stream_of(target, stream);
	return error == 0 ? succeeded : failed(failure::cannot_write, error);
}

// The full path of the new file beside target, and the file, made only
// where no other has its name.
static int make_new_file(replacement *r, HANDLE *made)
{
	std::size_t dir_length = std::strlen(r->target);
	while (dir_length > 0 && r->target[dir_length - 1] != '\\' && r->target[dir_length - 1] != '/')
		dir_length--;
	r->new_path = static_cast<char *>(std::malloc(dir_length + new_name_size));
	if (r->new_path == nullptr)
		return ENOMEM;
	std::memcpy(r->new_path, r->target, dir_length);
	LARGE_INTEGER now;
	QueryPerformanceCounter(&now);
	unsigned long long seed = static_cast<unsigned long long>(now.QuadPart) ^
	    static_cast<unsigned long long>(GetCurrentProcessId()) << 40;
	for (unsigned attempt = 0; attempt < 100; attempt++) {
		char name[new_name_size];
		name_new_file(name, seed, attempt);
		std::memcpy(r->new_path + dir_length, name, new_name_size);
		*made = CreateFileA(r->new_path, GENERIC_READ | GENERIC_WRITE | DELETE,
		    FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
		if (*made != INVALID_HANDLE_VALUE)
			return 0;
		DWORD error = GetLastError();
		if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
			return errno_of(error);
	}
	return EEXIST;
}

file_result open_over_input(const char *path, file_id input, std::FILE **stream,
    replacement **made)
{
	// A drive-relative path (C:x.bin) is taken on its own drive. A full
	// path too long for the system's calls is left as given.
	DWORD size = GetFullPathNameA(path, 0, nullptr, nullptr);
	replacement *r = &current;
	r->input = input;
	r->new_path = nullptr;
	*made = nullptr;
	r->target = static_cast<char *>(std::malloc(size > 0 && size <= MAX_PATH ? size : std::strlen(path) + 1));
	if (r->target == nullptr)
		return failed(failure::cannot_write, ENOMEM);
	if (size == 0 || size > MAX_PATH || GetFullPathNameA(path, size, r->target, nullptr) >= size)
		std::strcpy(r->target, path);
	// From here the name is the input's: it must still be the file read,
	// and one that may be written.
	HANDLE probe;
	int error = open_target(r, &probe);
	if (error != 0) {
		release(r);
		return failed(refusal(error), error);
	}
	CloseHandle(probe);
	if (input.links > 1)
		return open_in_place(r, stream);

	HANDLE handle;
	if ((error = make_new_file(r, &handle)) != 0) {
		if (error == EACCES)
			return open_in_place(r, stream);
		release(r);
		return failed(failure::cannot_write, error);
	}
	// Gone with its last handle until it is whole, however the process
	// ends; where that cannot be asked for, a console event still marks it.
	r->marked = mark_for_removal(handle, true);
	arm(handle);
	r->handle = handle;
	if ((error = stream_of(handle, stream)) != 0) {
		disarm();
		release(r);
		return failed(failure::cannot_write, error);
	}
	*made = r;
	return succeeded;
}

// Rewrites the file that was read with the new file's bytes, where it
// cannot be moved over (another volume mounted there).
static int copy_over_target(const replacement *r)
{
	HANDLE from = CreateFileA(r->new_path, GENERIC_READ, FILE_SHARE_READ, nullptr,
	    OPEN_EXISTING, 0, nullptr);
	if (from == INVALID_HANDLE_VALUE)
		return last_system_error();
	HANDLE to;
	int error = open_target(r, &to);
	if (error == 0 && !SetEndOfFile(to))
		error = last_system_error();
	unsigned char buffer[8192];
	DWORD n = 0, done = 0;
	while (error == 0) {
		if (!ReadFile(from, buffer, sizeof buffer, &n, nullptr))
			error = last_system_error();
		else if (n == 0)
			break;
		else if (!WriteFile(to, buffer, n, &done, nullptr) || done != n)
			error = last_system_error();
	}
	if (error == 0 && !FlushFileBuffers(to))
		error = last_system_error();
	if (to != INVALID_HANDLE_VALUE)
		CloseHandle(to);
	CloseHandle(from);
	return error;
}

file_result close_replacement(std::FILE *stream, replacement *r)
{
	int error = std::fflush(stream) != 0 || std::ferror(stream) || _commit(_fileno(stream)) != 0
	    ? last_error() : 0;
	// A console event waits until the new file is in place or gone.
	hold_console_events();
	if (error == 0 && r->marked) {
		r->marked = !mark_for_removal(r->handle, false);
		if (r->marked)
			error = last_system_error();
	}
	disarm();
	if (std::fclose(stream) != 0 && error == 0)
		error = last_error();
	bool moved = false;
	if (error == 0 && (error = check_entry(r)) == 0) {
		moved = MoveFileExA(r->new_path, r->target,
		    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
		int refused = moved ? 0 : last_system_error();
		// A file another program holds open is not rewritten under it.
		if (refused == EXDEV) {
			int copy_error = copy_over_target(r);
			if (copy_error != 0) {
				// The file read is lost, but not the output: it stays whole.
				let_console_events_through();
				file_result kept = {failure::kept_whole, copy_error, r->new_path};
				r->new_path = nullptr;
				release(r);
				return kept;
			}
		} else {
			error = refused;
		}
	}
	// Removed once: by its handle when it was still marked.
	if (!moved && !r->marked)
		DeleteFileA(r->new_path);
	let_console_events_through();
	release(r);
	return error == 0 ? succeeded : failed(failure::cannot_write, error);
}
