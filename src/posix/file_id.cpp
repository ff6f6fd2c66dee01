// Which file a stream or a directory entry is, on POSIX systems.
#include "replacement.h"

#include <fcntl.h>

// Boils stat results down to a device and inode pair, so that an output path is known for the
// input under any name.
file_id file_id_of(const struct stat &st)
{
	return {S_ISREG(st.st_mode), static_cast<unsigned long long>(st.st_dev),
	    static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long>(st.st_nlink),
	    static_cast<unsigned long>(st.st_mode & 07777), static_cast<unsigned long>(st.st_uid),
	    static_cast<unsigned long>(st.st_gid), static_cast<unsigned long long>(st.st_size)};
}

file_id stream_file_id(std::FILE *stream)
{
	struct stat st;
	// A failed fstat gives an id that is not regular, which same_file matches with nothing, itself
	// included.
	return fstat(fileno(stream), &st) == 0 ? file_id_of(st) : file_id{};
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
