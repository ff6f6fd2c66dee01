// What each system's half of the platform gives the shared half.
#ifndef PLATFORM_SYSTEM_H
#define PLATFORM_SYSTEM_H

#include <cstdio>

// A directory separator of this system.
bool is_separator(char c);

// The path, links followed, of the file to be replaced; allocated.
char *resolve_links(const char *path);

// Creates the new file at name, a template ending in XXXXXX, like the file
// at target: its mode, owner and group.
std::FILE *create_file_like(char *name, const char *target);

#endif
