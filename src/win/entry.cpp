// The entry an output path leads to, on Windows, and the console events
// that wait while it is replaced.
#include "replacement.h"

#include <aclapi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// text in the system's own form, null for want of memory or for bytes
// that are no text in the code page the program's arguments come in.
static wchar_t *wide_of(const char *text)
{
	int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
	wchar_t *wide = size > 0 ? static_cast<wchar_t *>(std::malloc(size * sizeof *wide)) : nullptr;
	if (wide != nullptr && MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, wide, size) != size) {
		std::free(wide);
		wide = nullptr;
	}
	return wide;
}

static char *narrow_of(const wchar_t *text)
{
	int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
	char *narrow = size > 0 ? static_cast<char *>(std::malloc(size)) : nullptr;
	if (narrow != nullptr && WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, size, nullptr, nullptr) != size) {
		std::free(narrow);
		narrow = nullptr;
	}
	return narrow;
}

// What a full path needs before it to be taken as it is, past MAX_PATH:
// nothing where it has such a prefix already.
static const wchar_t *long_path_prefix(const wchar_t *full, std::size_t *skipped)
{
	*skipped = 0;
	if (std::wcsncmp(full, L"\\\\?\\", 4) == 0 || std::wcsncmp(full, L"\\\\.\\", 4) == 0)
		return L"";
	if (std::wcsncmp(full, L"\\\\", 2) == 0) {
		*skipped = 2;  // \\server\share\ is \\?\UNC\server\share\ -
		return L"\\\\?\\UNC\\";
	}
	return L"\\\\?\\";
}

// prefix, then length characters of text, then name (ASCII): null for
// want of memory.
static wchar_t *joined(const wchar_t *prefix, const wchar_t *text, std::size_t length,
    const char *name)
{
	std::size_t prefix_length = std::wcslen(prefix), name_length = std::strlen(name);
	wchar_t *whole = static_cast<wchar_t *>(
	    std::malloc((prefix_length + length + name_length + 1) * sizeof *whole));
	if (whole == nullptr)
		return nullptr;
	std::wmemcpy(whole, prefix, prefix_length);
	std::wmemcpy(whole + prefix_length, text, length);
	for (std::size_t i = 0; i < name_length; i++)
		whole[prefix_length + length + i] = static_cast<unsigned char>(name[i]);
	whole[prefix_length + length + name_length] = L'\0';
	return whole;
}

// The target and its directory from the full path: with the prefix where
// the target, or the new file beside it, would pass MAX_PATH.
static int set_paths(replacement *r, const wchar_t *full, std::size_t length)
{
	std::size_t dir_length = length;
	while (dir_length > 0 && full[dir_length - 1] != L'\\' && full[dir_length - 1] != L'/')
		dir_length--;
	std::size_t skipped = 0;
	const wchar_t *prefix = L"";
	if (length >= MAX_PATH || dir_length + new_name_size > MAX_PATH)
		prefix = long_path_prefix(full, &skipped);
	r->target = joined(prefix, full + skipped, length - skipped, "");
	r->dir = joined(prefix, full + skipped, dir_length - skipped, "");
	wchar_t *shown = joined(L"", full, dir_length, "");
	r->shown_dir = shown != nullptr ? narrow_of(shown) : nullptr;
	std::free(shown);
	return r->target && r->dir && r->shown_dir ? 0 : ENOMEM;
}

// A drive-relative path (C:x.bin) is taken on its own drive.
int find_paths(replacement *r, const char *path)
{
	r->target = r->dir = r->new_file = nullptr;
	r->shown_dir = nullptr;
	wchar_t *given = wide_of(path);
	if (given == nullptr)
		return ENOMEM;
	wchar_t *full = nullptr;
	DWORD size = GetFullPathNameW(given, 0, nullptr, nullptr), length = 0;
	int error = size == 0 ? last_system_error() : 0;
	if (error == 0 && (full = static_cast<wchar_t *>(std::malloc(size * sizeof *full))) == nullptr)
		error = ENOMEM;
	if (error == 0 && ((length = GetFullPathNameW(given, size, full, nullptr)) == 0 || length >= size))
		error = length == 0 ? last_system_error() : EAGAIN;  // the working directory moved
	if (error == 0)
		error = set_paths(r, full, length);
	std::free(given);
	std::free(full);
	if (error != 0)
		release(r);
	return error;
}

int name_new_file_path(replacement *r)
{
	std::free(r->new_file);
	r->new_file = joined(r->dir, L"", 0, r->name);
	return r->new_file != nullptr ? 0 : ENOMEM;
}

// The entry itself, a link of Windows' own included: such a link is
// replaced itself, not the file it leads to.
static HANDLE open_entry(const wchar_t *path, DWORD access)
{
	return CreateFileW(path, access, share_all, nullptr, OPEN_EXISTING,
	    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

int check_entry(const replacement *r)
{
	HANDLE entry = open_entry(r->target, 0);
	if (entry == INVALID_HANDLE_VALUE)
		return last_system_error();
	file_id now = handle_file_id(entry);
	CloseHandle(entry);
	if (!same_file(now, r->input))
		return EEXIST;
	return unchanged(now, r->input) ? 0 : changed_since_read;
}

file_result failed_write(int error)
{
	return error == changed_since_read ? failed(failure::changed_while_read, 0)
	    : failed(failure::cannot_write, error);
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

int read_access(replacement *r)
{
	HANDLE entry = open_entry(r->target, READ_CONTROL);
	if (entry == INVALID_HANDLE_VALUE)
		return last_system_error();
	PACL dacl = nullptr;
	PSECURITY_DESCRIPTOR descriptor = nullptr;
	DWORD error = GetSecurityInfo(entry, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
	    nullptr, &dacl, nullptr, &descriptor);
	CloseHandle(entry);
	if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)
		return 0;
	if (error != ERROR_SUCCESS)
		return errno_of(error);
	r->access = descriptor;
	return 0;
}

int give_access(const replacement *r, HANDLE handle)
{
	if (r->access == nullptr)
		return 0;
	PACL dacl = nullptr;
	BOOL present = FALSE, defaulted = FALSE;
	SECURITY_DESCRIPTOR_CONTROL control = 0;
	DWORD revision = 0;
	if (!GetSecurityDescriptorDacl(r->access, &present, &dacl, &defaulted) ||
	    !GetSecurityDescriptorControl(r->access, &control, &revision))
		return last_system_error();
	if (!present)
		return 0;
	SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION |
	    ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
					      : UNPROTECTED_DACL_SECURITY_INFORMATION);
	DWORD error = SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
	return error == ERROR_SUCCESS ? 0 : errno_of(error);
}

void release(replacement *r)
{
	if (r->access != nullptr)
		LocalFree(r->access);
	r->access = nullptr;
	std::free(r->target);
	std::free(r->dir);
	std::free(r->shown_dir);
	std::free(r->new_file);
	r->target = r->dir = r->new_file = nullptr;
	r->shown_dir = nullptr;
}

file_result name_new_file_left(replacement *r, failure what, int error)
{
	std::size_t dir_length = r->shown_dir != nullptr ? std::strlen(r->shown_dir) : 0;
	r->new_path = static_cast<char *>(std::malloc(dir_length + new_name_size));
	if (r->new_path != nullptr) {
		std::memcpy(r->new_path, r->shown_dir, dir_length);
		std::memcpy(r->new_path + dir_length, r->name, new_name_size);
	}
	char *new_path = r->new_path;
	if (new_path == nullptr)
		return ended(r, failed(failure::cannot_write, error));
	return ended(r, {what, error, new_path});
}

file_result ended(replacement *r, file_result result)
{
	release(r);
	std::free(r);
	return result;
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

static void make_finishing()
{
	if (!finishing_made)
		InitializeCriticalSection(&finishing);
	finishing_made = true;
}

void arm(HANDLE handle)
{
	make_finishing();
	armed_handle = handle;
	SetConsoleCtrlHandler(remove_on_console_event, TRUE);
}

void hold_console_events()
{
	make_finishing();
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
