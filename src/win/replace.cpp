// The new file put in place of the file that was read, on Windows: moved
// over it, or, where it cannot be, copied into it.
#include "replacement.h"

#include <cerrno>

#include <io.h>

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
