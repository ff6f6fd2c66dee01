// Which file a stream or a path is, on Windows, and the errno for each of
// Windows' errors.
#include "files.h"

#include <cerrno>

#include <io.h>

file_id handle_file_id(HANDLE handle)
{
	BY_HANDLE_FILE_INFORMATION info;
	if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
	    !GetFileInformationByHandle(handle, &info))
		return {};
	return {(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
	    info.dwVolumeSerialNumber,
	    static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
	    info.nNumberOfLinks, 0, 0, 0,
	    static_cast<unsigned long long>(info.nFileSizeHigh) << 32 | info.nFileSizeLow,
	    static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32 |
		info.ftLastWriteTime.dwLowDateTime};
}

file_id stream_file_id(std::FILE *stream)
{
	return handle_file_id(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

unsigned long long read_offset(std::FILE *stream)
{
	long long at = _lseeki64(_fileno(stream), 0, SEEK_CUR);
	return at > 0 ? static_cast<unsigned long long>(at) : 0;
}

bool same_file(file_id a, file_id b)
{
	// Without the regular tests, two empty ids would count as the same file.
	return a.regular && b.regular && a.device == b.device && a.index == b.index;
}

bool unchanged(file_id a, file_id b)
{
	return a.size == b.size && a.modified == b.modified;
}

bool leads_to_input(const char *path, bool named_as_input, file_id input)
{
	if (!input.regular || named_as_input)
		return input.regular;
	// Links are followed here. A path that cannot be opened yields an empty id, so the answer is
	// false.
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
