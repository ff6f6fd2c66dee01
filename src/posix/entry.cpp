// The entry an output path leads to, found once, on POSIX systems: the
// directory it is in, held open, and its name there.
#include "replacement.h"
#include "attributes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <climits>

#include <fcntl.h>
#include <unistd.h>

// A directory that may be searched but not read (a drop box, 0300 or
// 1733) is opened for the *at calls alone, where the system has a way.
#if defined(O_SEARCH)
constexpr int search_only = O_SEARCH;
#elif defined(O_PATH)
constexpr int search_only = O_PATH;
#else
constexpr int search_only = 0;
#endif

// The longest link text read: the longest path.
#ifdef PATH_MAX
constexpr std::size_t link_text_limit = PATH_MAX;
#else
constexpr std::size_t link_text_limit = 4096;
#endif

static char *copy_of(const char *text, std::size_t length)
{
	char *copy = static_cast<char *>(std::malloc(length + 1));
	if (copy != nullptr) {
		std::memcpy(copy, text, length);
		copy[length] = '\0';
	}
	return copy;
}

// text and then more, in one new string: null for want of memory.
static char *joined(const char *text, const char *more, std::size_t more_length)
{
	std::size_t length = text != nullptr ? std::strlen(text) : 0;
	char *whole = static_cast<char *>(std::malloc(length + more_length + 1));
	if (whole != nullptr) {
		if (length > 0)
			std::memcpy(whole, text, length);
		std::memcpy(whole + length, more, more_length);
		whole[length + more_length] = '\0';
	}
	return whole;
}

constexpr int link_limit = 40;

// Moves r->dir to the directory part of path (relative to it, unless
// absolute); *name is what follows it: "" when there is nothing.
static int enter_directory(replacement *r, const char *path, const char **name)
{
	std::size_t dir_length = std::strlen(path);
	while (dir_length > 0 && path[dir_length - 1] != '/')
		dir_length--;
	*name = path + dir_length;
	if (dir_length == 0)
		return 0;
	char *dir_name = copy_of(path, dir_length);
	if (dir_name == nullptr)
		return ENOMEM;
	bool searched_only = false;
	int dir = openat(r->dir, dir_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int error = dir < 0 ? last_error() : 0;
	if (error == EACCES && search_only != 0) {
		searched_only = true;
		dir = openat(r->dir, dir_name, search_only | O_DIRECTORY | O_CLOEXEC);
		error = dir < 0 ? last_error() : 0;
	}
	std::free(dir_name);
	if (error != 0)
		return error;
	char *dir_path = joined(path[0] == '/' ? nullptr : r->dir_path, path, dir_length);
	if (dir_path == nullptr) {
		close(dir);
		return ENOMEM;
	}
	std::free(r->dir_path);
	r->dir_path = dir_path;
	if (r->dir != AT_FDCWD)
		close(r->dir);
	r->dir = dir;
	r->dir_searched_only = searched_only;
	return 0;
}

// What the link name in dir holds, in a buffer grown until it fits: the
// size lstat gives is not always the link's (64 for a link of /proc).
static int read_link(int dir, const char *name, char **text)
{
	for (std::size_t size = 256;; size *= 2) {
		char *link = static_cast<char *>(std::malloc(size));
		if (link == nullptr)
			return ENOMEM;
		ssize_t n = readlinkat(dir, name, link, size);
		if (n >= 0 && static_cast<std::size_t>(n) < size) {
			link[n] = '\0';
			*text = link;
			return 0;
		}
		int error = n < 0 ? last_error() : 0;
		std::free(link);
		if (error != 0)
			return error;
		if (size > link_text_limit)
			return ENAMETOOLONG;
	}
}

// The last component's links are read by hand, each in the directory it
// is in, a bounded number of times.
int find_entry(replacement *r, const char *path)
{
	r->dir = AT_FDCWD;
	r->dir_searched_only = false;
	r->dir_path = nullptr;
	r->target = nullptr;
	char *text = copy_of(path, std::strlen(path));
	int error = text == nullptr ? ENOMEM : 0;
	for (int links = 0; error == 0; links++) {
		const char *name;
		struct stat st;
		if ((error = enter_directory(r, text, &name)) != 0)
			break;
		if (*name == '\0') {
			error = EISDIR;
			break;
		}
		if (fstatat(r->dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
			error = last_error();
			break;
		}
		if (!S_ISLNK(st.st_mode)) {
			r->target = copy_of(name, std::strlen(name));
			error = r->target == nullptr ? ENOMEM : 0;
			break;
		}
		if (links == link_limit) {
			error = ELOOP;
			break;
		}
		char *link = nullptr;
		error = read_link(r->dir, name, &link);
		std::free(text);
		text = link;
	}
	std::free(text);
	return error;
}

int check_entry(const replacement *r)
{
	struct stat st;
	if (fstatat(r->dir, r->target, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return last_error();
	file_id now = file_id_of(st);
	if (!same_file(now, r->input))
		return ESTALE;
	return unchanged(now, r->input) ? 0 : changed_since_read;
}

int open_target(const replacement *r, int *fd)
{
	*fd = openat(r->dir, r->target, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (*fd < 0)
		return last_error();
	struct stat st;
	if (fstat(*fd, &st) != 0 || !same_file(file_id_of(st), r->input)) {
		close(*fd);
		*fd = -1;
		return ESTALE;
	}
	return 0;
}

file_result failed_write(int error)
{
	return error == changed_since_read ? failed(failure::changed_while_read, 0)
	    : failed(failure::cannot_write, error);
}

void release(replacement *r)
{
	if (r->dir != AT_FDCWD)
		close(r->dir);
	r->dir = AT_FDCWD;
	std::free(r->target);
	std::free(r->dir_path);
	free_attributes(r->carried);
	r->target = nullptr;
	r->dir_path = nullptr;
	r->carried = nullptr;
}

file_result ended(replacement *r, file_result result)
{
	release(r);
	std::free(r);
	return result;
}

file_result name_new_file_left(replacement *r, failure what, int error)
{
	char *new_path = new_file_path(r);
	if (new_path == nullptr)
		return ended(r, failed(failure::cannot_write, error));
	return ended(r, {what, error, new_path});
}

int remove_new_file(const replacement *r)
{
	return unlinkat(r->dir, r->name, 0) == 0 || errno == ENOENT ? 0 : last_error();
}

char *new_file_path(const replacement *r)
{
	return joined(r->dir_path, r->name, std::strlen(r->name));
}
