// The replacement of the file that was read, on Windows: what its parts
// share. Each call that can fail returns 0 or the errno that stands for
// the error it failed with, where it failed. Paths are the system's own,
// UTF-16, with the \\?\ prefix where a path would pass MAX_PATH.
#ifndef REPLACEMENT_H
#define REPLACEMENT_H

#include "files.h"
#include "platform_system.h"
#include "replacement_table.h"

struct replacement {
	strategy how;              // new_file_and_rename or write_in_place, once opened
	wchar_t *target;           // the full path of the file replaced
	wchar_t *dir;              // its directory's, ending in a separator
	char *shown_dir;           // the directory as a message shows it
	char name[new_name_size];  // the new file's name
	wchar_t *new_file;         // its full path
	HANDLE handle;             // the new file while it is written, or the file written in place
	bool marked;               // to go with its last handle
	file_id input;
	file_id made;              // the new file, as it was made
	void *access;              // the file's security descriptor, its DACL, for the new file
	char *new_path;            // the new file's path, once a message names it
};

// Not an errno: the file is the one read, but its size or bytes are no
// longer those read.
constexpr int changed_since_read = -1;

// The result of a failure with error, which may be changed_since_read.
file_result failed_write(int error);

// The full path that path stands for, and its directory's.
int find_paths(replacement *r, const char *path);

// r->new_file from r->dir and r->name.
int name_new_file_path(replacement *r);

// Whether the entry, not followed, is still the file that was read, as it
// was read: EEXIST when it is another, changed_since_read when it changed.
int check_entry(const replacement *r);

// The file that was read, for writing through its entry.
int open_target(const replacement *r, HANDLE *target);

// Reads the DACL of the file that was read into r->access (left null on a
// volume that keeps none).
int read_access(replacement *r);

// Gives the new file at handle the DACL read, where there was one: its
// inherited entries are taken from the directory again, as the file's
// were, unless the file's DACL was protected from them.
int give_access(const replacement *r, HANDLE handle);

// Frees the paths; r->new_path stays, for the message that names it.
void release(replacement *r);

// Releases r, frees it, and says what it leaves: the new file, named in
// the result.
file_result name_new_file_left(replacement *r, failure what, int error);

// Releases r and frees it, with the result given.
file_result ended(replacement *r, file_result result);

// Marks the new file, or unmarks it, to go with its last handle.
bool mark_for_removal(HANDLE handle, bool removed);

// Ctrl+C and the like end the process from a thread of their own: once
// armed with the new file, they mark it to go with its last handle, and
// between hold and let_through they wait, for it to be put in place or
// removed.
void arm(HANDLE handle);
void hold_console_events();
void disarm();
void let_console_events_through();

#endif
