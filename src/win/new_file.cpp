// The output over the file that was read, on Windows: a new file beside
// it, or the file itself where no new one can be made.
#include "replacement.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>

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
// then, a file another program holds open, or a want of handles or
// memory, is a write that cannot be made now.
static failure refusal(int error)
{
	switch (error) {
	case EEXIST:
	case EBUSY:
	case EMFILE:
	case ENOMEM:
		return failure::cannot_write;
	default:
		return failure::cannot_open;
	}
}

// The file itself, left as it is until the close: all that is written
// to it stays in hold, and goes out then, after the file is cut, in one
// flush, which stops at its first failed write.
static file_result open_in_place(replacement *r, hold_buffer hold, std::FILE **stream,
    replacement **made)
{
	HANDLE target;
	int error = open_target(r, &target);
	if (error != 0)
		return ended(r, failed(refusal(error), error));
	if ((error = stream_of(target, stream)) != 0)
		return ended(r, failed(failure::cannot_write, error));
	if (std::setvbuf(*stream, hold.bytes, _IOFBF, hold.size) != 0) {
		error = last_error();
		std::fclose(*stream);
		return ended(r, failed(failure::cannot_write, error));
	}
	r->how = strategy::write_in_place;
	r->handle = target;
	*made = r;
	return succeeded;
}

// The new file beside the target, made only where no other has its name.
static int make_new_file(replacement *r, HANDLE *made)
{
	LARGE_INTEGER now;
	QueryPerformanceCounter(&now);
	unsigned long long seed = static_cast<unsigned long long>(now.QuadPart) ^
	    static_cast<unsigned long long>(GetCurrentProcessId()) << 40;
	for (unsigned attempt = 0; attempt < 100; attempt++) {
		name_new_file(r->name, seed, attempt);
		if (name_new_file_path(r) != 0)
			return ENOMEM;
		*made = CreateFileW(r->new_file, GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
		    FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
		if (*made != INVALID_HANDLE_VALUE) {
			r->made = handle_file_id(*made);
			return 0;
		}
		DWORD error = GetLastError();
		if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
			return errno_of(error);
	}
	return EEXIST;
}

file_result open_over_input(const char *path, file_id input, hold_buffer hold,
    std::FILE **stream, replacement **made)
{
	*made = nullptr;
	replacement *r = static_cast<replacement *>(std::calloc(1, sizeof *r));
	if (r == nullptr)
		return failed(failure::cannot_write, ENOMEM);
	r->input = input;
	r->handle = INVALID_HANDLE_VALUE;
	int error = find_paths(r, path);
	if (error != 0)
		return ended(r, failed(failure::cannot_write, error));
	// From here the name is the input's: it must still be the file read,
	// as it was read, and one that may be written.
	HANDLE probe;
	if ((error = open_target(r, &probe)) != 0)
		return ended(r, failed(refusal(error), error));
	bool same = unchanged(handle_file_id(probe), input);
	CloseHandle(probe);
	if (!same)
		return ended(r, failed(failure::changed_while_read, 0));
	if (input.links > 1)
		return open_in_place(r, hold, stream, made);
	// The new file is given the file's DACL, not only what its directory
	// gives new files.
	if ((error = read_access(r)) != 0)
		return ended(r, failed(failure::cannot_write, error));

	HANDLE handle;
	if ((error = make_new_file(r, &handle)) != 0) {
		if (error == EACCES)
			return open_in_place(r, hold, stream, made);
		return ended(r, failed(failure::cannot_write, error));
	}
	// Gone with its last handle until it is whole, however the process
	// ends; where that cannot be asked for, a console event still marks it.
	r->marked = mark_for_removal(handle, true);
	arm(handle);
	r->handle = handle;
	if ((error = stream_of(handle, stream)) != 0) {
		disarm();
		if (!r->marked && !DeleteFileW(r->new_file))
			return name_new_file_left(r, failure::new_file_left, error);
		return ended(r, failed(failure::cannot_write, error));
	}
	r->how = strategy::new_file_and_rename;
	*made = r;
	return succeeded;
}
