// The replacement of the file that was read, on Windows: what its parts
// share. Each call that can fail returns 0 or the errno that stands for
// the error it failed with, where it failed.
#ifndef REPLACEMENT_H
#define REPLACEMENT_H

#include "files.h"
#include "platform_system.h"

struct replacement {
	char *target;    // the full path of the file replaced
	char *new_path;  // the new file beside it
	HANDLE handle;   // the new file, while it is written
	bool marked;     // to go with its last handle
	file_id input;
};

// Whether the entry, not followed, is still the file that was read:
// EEXIST when it is another.
int check_entry(const replacement *r);

// The file that was read, for writing through its entry.
int open_target(const replacement *r, HANDLE *target);

void release(replacement *r);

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
