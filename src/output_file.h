// A named output file. Written over the file that was read, it is first
// written whole beside it and only then put in its place, so a failed write
// never costs the input.
#ifndef OUTPUT_FILE_H
#define OUTPUT_FILE_H

#include <cstdio>

#include "platform.h"

struct output_file {
	std::FILE *stream;
	char *new_path;     // the file being written, when it replaces another
	char *target_path;  // the file it replaces
};

// Opens path for writing, created or truncated, or, when it is the file that
// input was, as a new file beside it: where one can be made with the file's
// owner, and the file has no other name. False, with errno, when it cannot
// be opened.
bool open_output_file(output_file *out, const char *path, file_id input);

// Flushes and closes the file and puts a replacement in place. False, with
// errno, when any of that failed; a replacement is then removed and the file
// it was for stays as it was.
bool close_output_file(output_file *out);

#endif
