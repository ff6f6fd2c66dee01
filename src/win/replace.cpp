// The new file put in place of the file that was read, on Windows: moved
// over it, or, where it cannot be, copied into it.
#include "replacement.h"

#include <cerrno>

#include <io.h>

static int write_all(HANDLE to, const unsigned char *bytes, DWORD size)
{
	while (size > 0) {
		DWORD done = 0;
		if (!WriteFile(to, bytes, size, &done, nullptr))
			return last_system_error();
		if (done == 0)
			return EIO;
		bytes += done;
		size -= done;
	}
	return 0;
}

// Rewrites the file that was read with the new file's bytes, where it
// cannot be moved over (another volume mounted there). The new file is
// opened again only if it is still the one made, and the file replaced
// only if it is still the one read, as it was read. *touched: from when
// it is opened to be rewritten, the file is no longer as it was.
static int copy_over_target(const replacement *r, bool *touched)
{
	*touched = false;
	HANDLE from = CreateFileW(r->new_file, GENERIC_READ, FILE_SHARE_READ, nullptr,
	    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
	if (from == INVALID_HANDLE_VALUE)
		return last_system_error();
	HANDLE to = INVALID_HANDLE_VALUE;
	int error = same_file(handle_file_id(from), r->made) ? open_target(r, &to) : EEXIST;
	if (error == 0 && !unchanged(handle_file_id(to), r->input))
		error = changed_since_read;
	*touched = error == 0;
	if (error == 0 && !SetEndOfFile(to))
		error = last_system_error();
	unsigned char buffer[8192];
	while (error == 0) {
		DWORD n = 0;
		if (!ReadFile(from, buffer, sizeof buffer, &n, nullptr))
			error = last_system_error();
		else if (n == 0)
			break;
		else
			error = write_all(to, buffer, n);
	}
	if (error == 0 && !FlushFileBuffers(to))
		error = last_system_error();
	if (to != INVALID_HANDLE_VALUE)
		CloseHandle(to);
	CloseHandle(from);
	return error;
}

static file_result close_new_file(std::FILE *stream, replacement *r)
{
	int error = std::fflush(stream) != 0 || std::ferror(stream) || _commit(_fileno(stream)) != 0
	    ? last_error() : 0;
	// Once its bytes are written, the file's own access.
	if (error == 0)
		error = give_access(r, r->handle);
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
	bool moved = false, touched = false;
	if (error == 0 && (error = check_entry(r)) == 0) {
		moved = MoveFileExW(r->new_file, r->target,
		    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
		error = moved ? 0 : last_system_error();
		// A file another program holds open is not rewritten under it.
		if (error == EXDEV)
			error = copy_over_target(r, &touched);
	}
	if (error != 0 && touched) {
		// The file read is lost, but not the output: it stays whole.
		let_console_events_through();
		return name_new_file_left(r, failure::kept_whole, error);
	}
	// Removed once: by its handle when it was still marked.
	int left = moved || r->marked || DeleteFileW(r->new_file) ? 0 : last_system_error();
	let_console_events_through();
	if (left != 0)
		return name_new_file_left(r, error != 0 ? failure::new_file_left : failure::written_file_left,
		    error != 0 ? error : left);
	return ended(r, error == 0 ? succeeded : failed_write(error));
}

// The file itself, its bytes all held in the stream: cut, written in one
// flush and flushed to the disk, console events waiting meanwhile. A
// failed write leaves it cut where it failed, and no byte is written
// after it. Where it is not cut, its handle is closed under the stream,
// so that the stream's close writes nothing.
static file_result close_in_place(std::FILE *stream, replacement *r)
{
	int error = 0;
	bool write_failed = false;
	if (!unchanged(handle_file_id(r->handle), r->input))
		error = changed_since_read;
	hold_console_events();
	if (error == 0 && !SetEndOfFile(r->handle))
		error = last_system_error();
	if (error != 0)
		CloseHandle(r->handle);
	else if (std::fflush(stream) != 0 || std::ferror(stream))
		write_failed = (error = last_error()) != 0;
	else if (_commit(_fileno(stream)) != 0)
		error = last_error();
	let_console_events_through();
	if (std::fclose(stream) != 0 && error == 0)
		error = last_error();
	if (write_failed)
		return ended(r, failed(failure::cut_short, error));
	return ended(r, error == 0 ? succeeded : failed_write(error));
}

file_result close_replacement(std::FILE *stream, replacement *r)
{
	return r->how == strategy::write_in_place ? close_in_place(stream, r) : close_new_file(stream, r);
}
