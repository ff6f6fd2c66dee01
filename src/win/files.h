// What the Windows half's files share: which file a handle is, and the
// errno that stands for a Windows error.
#ifndef FILES_H
#define FILES_H

#include <windows.h>

#include "platform.h"

file_id handle_file_id(HANDLE handle);
bool same_file(file_id a, file_id b);

// Whether a, the same file as b, still has the size and last write b had.
bool unchanged(file_id a, file_id b);

// The errno a program's message gives for a Windows error.
int errno_of(DWORD error);

// The errno for the call that has just failed.
inline int last_system_error()
{
	return errno_of(GetLastError());
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

#endif
