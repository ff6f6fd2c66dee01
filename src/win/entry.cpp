// The entry an output path leads to, on Windows, and the console events
// that wait while it is replaced.
#include "replacement.h"

#include <cerrno>
#include <cstdlib>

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
