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
};

// Opens path for writing, created or truncated, or, when it is the file that
// input was (input_path the name it was read by), as a new file beside it:
// where one can be made with the file's owner, and the file has no other
// name. Where the name no longer leads to the file read, or no new file
// could be made for want of room, it cannot be written, and nothing was.
file_result open_output_file(output_file *out, const char *path,
    const char *input_path, file_id input);

// Flushes and closes the file and puts a replacement in place. When any of
// that failed a replacement is removed and the file it was for stays as it
// was, unless the result is kept_whole.
file_result close_output_file(output_file *out);

// Flushes stream: cannot_write when that, or an earlier write, failed.
file_result flush_stream(std::FILE *stream);

// Flushes and closes stream, with the first failure of either.
file_result close_stream(std::FILE *stream);

#endif
