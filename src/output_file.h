// A named output file. Written over the file that was read, it is first
// written whole beside it and only then put in its place, so a failed write
// never costs the input.
#ifndef OUTPUT_FILE_H
#define OUTPUT_FILE_H

#include <cstdio>

#include "platform.h"

struct output_file {
	std::FILE *stream;
	replacement *replacing;  // when it is to take the place of the input
	const char *kept;        // after a failed close: where the output is whole
};

enum output_opening { output_opened, output_cannot_open, output_cannot_write };

// Opens path for writing, created or truncated, or, when it is the file that
// input was (input_path the name it was read by), as a new file beside it:
// where one can be made with the file's owner, and the file has no other
// name. Otherwise, with errno, it cannot be opened, or, where the name no
// longer leads to the file read or no new file could be made for want of
// room, it cannot be written, and nothing was.
output_opening open_output_file(output_file *out, const char *path,
    const char *input_path, file_id input);

// Flushes and closes the file and puts a replacement in place. False, with
// errno, when any of that failed; a replacement is then removed and the file
// it was for stays as it was, unless out->kept names it.
bool close_output_file(output_file *out);

#endif
