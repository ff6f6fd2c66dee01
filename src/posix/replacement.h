// The replacement of the file that was read, on POSIX systems: what its
// parts share. Each call that can fail returns 0 or the errno it failed
// with, where it failed. replacement_table.h says which way is taken when,
// and what each failure leaves.
#ifndef REPLACEMENT_H
#define REPLACEMENT_H

#include <sys/stat.h>

#include "platform.h"
#include "platform_system.h"
#include "replacement_table.h"

struct attributes;

struct replacement {
	strategy how;              // new_file_and_rename or write_in_place, once opened
	int dir;                   // the directory of both files: open, or AT_FDCWD
	bool dir_searched_only;    // dir is open for the *at calls only: it cannot be synced
	char *dir_path;            // dir as the output's path gave it, null or ending in '/'
	char *target;              // the name of the file replaced, in dir
	char name[new_name_size];  // the new file's name, in dir
	file_id input;             // as read; owner, group and mode as read with the attributes
	attributes *carried;       // the input's ACL and attributes, for the new file
	char *new_path;            // the new file's path, once a message names it
	int in_place;              // written in place: the file itself, open until the close
	char *held;                // and what the output's stream holds for it
};

// Not an errno: the file is the one read, but its size or bytes are no
// longer those read.
constexpr int changed_since_read = -1;

file_id file_id_of(const struct stat &st);
bool same_file(file_id a, file_id b);

// Whether a, the same file as b, still has the size and last write b had.
bool unchanged(file_id a, file_id b);

// The time of the last change to the file's status, its attributes
// included, in the system's finest units.
unsigned long long status_changed(const struct stat &st);

// Finds the entry that path leads to: its directory opened once, and the
// last component's links followed by hand. Nothing after this looks up a
// path again, only names in r->dir.
int find_entry(replacement *r, const char *path);

// Whether the entry, not followed, is still the file that was read, as it
// was read: ESTALE when it is another, changed_since_read when it changed.
int check_entry(const replacement *r);

// The file that was read, opened for writing through its entry (ESTALE:
// the entry is another file now).
int open_target(const replacement *r, int *fd);

// The result of a failure with error, which may be changed_since_read.
file_result failed_write(int error);

// Closes the directory and frees the names and attributes; r->new_path
// stays, for the message that names it.
void release(replacement *r);

// Releases r, frees it, and says what it leaves: the new file, named in
// the result (cannot_write where even its name cannot be had).
file_result name_new_file_left(replacement *r, failure what, int error);

// Removes the new file: 0, or the errno that kept it. One that is gone
// already (its owner may move it, in a sticky directory) is removed.
int remove_new_file(const replacement *r);

// Releases r and frees it, with the result given.
file_result ended(replacement *r, file_result result);

// dir_path and name: the new file's path, as the output's was given (null
// for want of memory).
char *new_file_path(const replacement *r);

#endif
