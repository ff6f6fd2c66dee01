// Which file a stream or a directory entry is, on POSIX systems.
#include "replacement.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

static unsigned long long nanoseconds(const timespec &t)
{
	return static_cast<unsigned long long>(t.tv_sec) * 1000000000ull +
	    static_cast<unsigned long long>(t.tv_nsec);
}

// A time of st's in nanoseconds: POSIX's st_mtim and st_ctim, macOS's
// st_mtimespec and st_ctimespec, or seconds alone where there are neither.
template <typename stat_type> static unsigned long long modified_of(const stat_type &st)
{
	if constexpr (requires { st.st_mtim; })
		return nanoseconds(st.st_mtim);
	else if constexpr (requires { st.st_mtimespec; })
		return nanoseconds(st.st_mtimespec);
	else
		return static_cast<unsigned long long>(st.st_mtime) * 1000000000ull;
}

template <typename stat_type> static unsigned long long changed_of(const stat_type &st)
{
	if constexpr (requires { st.st_ctim; })
		return nanoseconds(st.st_ctim);
	else if constexpr (requires { st.st_ctimespec; })
		return nanoseconds(st.st_ctimespec);
	else
		return static_cast<unsigned long long>(st.st_ctime) * 1000000000ull;
}

file_id file_id_of(const struct stat &st)
{
	return {S_ISREG(st.st_mode), static_cast<unsigned long long>(st.st_dev),
	    static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long>(st.st_nlink),
	    static_cast<unsigned long>(st.st_mode & 07777), static_cast<unsigned long>(st.st_uid),
	    static_cast<unsigned long>(st.st_gid), static_cast<unsigned long long>(st.st_size),
	    modified_of(st)};
}

unsigned long long status_changed(const struct stat &st)
{
	return changed_of(st);
}

bool unchanged(file_id a, file_id b)
{
	return a.size == b.size && a.modified == b.modified;
}

file_id stream_file_id(std::FILE *stream)
{
	struct stat st;
	// A failed fstat gives an id that is not regular, which same_file matches with nothing, itself
	// included.
	return fstat(fileno(stream), &st) == 0 ? file_id_of(st) : file_id{};
}

unsigned long long read_offset(std::FILE *stream)
{
	off_t at = lseek(fileno(stream), 0, SEEK_CUR);
	return at > 0 ? static_cast<unsigned long long>(at) : 0;
}

bool same_file(file_id a, file_id b)
{
	return a.regular && b.regular && a.device == b.device && a.index == b.index;
}

bool leads_to_input(const char *path, bool named_as_input, file_id input)
{
	struct stat st;
	// Flags 0 follows links, so a symlink to the input counts; a path that cannot be examined does
	// not.
	return input.regular &&
	    (named_as_input || (fstatat(AT_FDCWD, path, &st, 0) == 0 && same_file(file_id_of(st), input)));
}
