// The output over the file that was read, on Windows: a new file beside
// it, or the file itself where no new one can be made.
#include "replacement.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>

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

