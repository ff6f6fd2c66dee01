// The replacement of the file that was read, on POSIX systems: what its
// parts share. Each call that can fail returns 0 or the errno it failed
// with, where it failed.
#ifndef REPLACEMENT_H
#define REPLACEMENT_H

#include <sys/stat.h>

#include "platform.h"
#include "platform_system.h"

struct attributes;

struct replacement {
	int dir;                   // the directory of both files: open, or AT_FDCWD
	bool dir_searched_only;    // dir is open for the *at calls only: it cannot be synced
	char *dir_path;            // dir as the output's path gave it, null or ending in '/'
	char *target;              // the name of the file replaced, in dir
	char name[new_name_size];  // the new file's name, in dir
	file_id input;
	attributes *carried;       // the input's ACL and attributes, for the new file
	char *new_path;            // the new file's path, once a message names it
};

file_id file_id_of(const struct stat &st);
bool same_file(file_id a, file_id b);

// Finds the entry that path leads to: its directory opened once, and the
// last component's links followed by hand. Nothing after this looks up a
// path again, only names in r->dir.
int find_entry(replacement *r, const char *path);

// Whether the entry, not followed, is still the file that was read:
// ESTALE when it is another.
int check_entry(const replacement *r);

// The file that was read, opened for writing through its entry (ESTALE:
// the entry is another file now).
int open_target(const replacement *r, int *fd);

// Closes the directory and frees the names and attributes; r->new_path
// stays, for the message that names it.
void release(replacement *r);

// Releases r and says what it leaves: the new file, named in the result
// (cannot_write where even its name cannot be had).
file_result name_new_file_left(replacement *r, failure what, int error);

// dir_path and name: the new file's path, as the output's was given (null
// for want of memory).
char *new_file_path(const replacement *r);

#endif
